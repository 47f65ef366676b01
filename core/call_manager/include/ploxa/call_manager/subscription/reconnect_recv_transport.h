// Clears the subscriptions and recreates the receive transport.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Answers through a responder because recreating the transport outlasts the handler;
// CallManagerEventReconnectRecvTransportHandleCreate carries a responder of the same type and
// gives the final outcome.
struct CallManagerEventReconnectRecvTransport {
  using Output = Outcome<Unit, MediasoupManagerError>;
  static constexpr std::string_view kName = "CallManagerEventReconnectRecvTransport";

  static void on_handle(CallManagerEventReconnectRecvTransport event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
