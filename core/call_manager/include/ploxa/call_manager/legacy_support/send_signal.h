// Queues a signal on the signalling send queue.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/actor/signal.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSendSignal {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSendSignal";

  Signal signal;
  std::string description;

  static Output on_handle(CallManagerEventSendSignal event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(signal, description)
};

}  // namespace ploxa::call_manager::events
