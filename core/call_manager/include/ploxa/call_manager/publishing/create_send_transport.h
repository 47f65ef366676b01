// Asks the media session manager to create the send transport.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventCreateSendTransport {
  using Output = Outcome<Unit, MediasoupManagerError>;
  static constexpr std::string_view kName = "CallManagerEventCreateSendTransport";

  static void on_handle(CallManagerEventCreateSendTransport event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
