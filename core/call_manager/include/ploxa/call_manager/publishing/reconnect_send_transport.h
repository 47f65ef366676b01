// Clears the producers and recreates the send transport.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Carries no data, so the handler has only the call state to work from. Success or a
// MediasoupManagerError goes to the responder, not a return value.
struct CallManagerEventReconnectSendTransport {
  using Output = Outcome<Unit, MediasoupManagerError>;
  static constexpr std::string_view kName = "CallManagerEventReconnectSendTransport";

  static void on_handle(CallManagerEventReconnectSendTransport event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
