// Wakes the synchronisation once a failed subscription's pause is over.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventRetrySubscriptions {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventRetrySubscriptions";

  static Output on_handle(CallManagerEventRetrySubscriptions event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
