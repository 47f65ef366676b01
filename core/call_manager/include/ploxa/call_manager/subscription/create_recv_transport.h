// Clears the subscriptions and asks the media session manager to create the receive transport.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventCreateRecvTransport {
  using Output = Outcome<Unit, MediasoupManagerError>;
  static constexpr std::string_view kName = "CallManagerEventCreateRecvTransport";

  static void on_handle(CallManagerEventCreateRecvTransport event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
