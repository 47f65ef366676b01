// Closes the one consumer the SFU closed.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSoupConsumerClosed {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupConsumerClosed";

  std::string consumer_id;

  static Output on_handle(CallManagerEventSfuSoupConsumerClosed event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(consumer_id)
};

}  // namespace ploxa::call_manager::events
