// Answers every participant, the local one included.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetterParticipants {
  using Output = core_types::participant::CallParticipants;
  static constexpr std::string_view kName = "CallManagerEventGetterParticipants";

  static Output on_handle(CallManagerEventGetterParticipants event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
