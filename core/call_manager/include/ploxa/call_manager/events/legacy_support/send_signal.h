// Queues a signal on the signalling send queue.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

// The Unit output tells the poster that the signal was handled, not that it was delivered. The
// event names no sender, although ExternalSfuEmitter::send_signal takes a peer id besides these
// two fields.
struct CallManagerEventSendSignal {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSendSignal";

  Signal signal;
  std::string description;

  static Output on_handle(CallManagerEventSendSignal event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(
        kName, {{"signal", debug_text(signal)}, {"description", debug_text(description)}});
  }
};

}  // namespace ploxa::call_manager::events
