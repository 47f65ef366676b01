// Sends the camera, custom and screen tracks, or reports the failure, and answers the request it
// continues.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventCreateSendTransportHandleResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventCreateSendTransportHandleResponse";

  CallManagerEventResponder<Outcome<Unit, MediasoupManagerError>> original_responder =
      CallManagerEventResponder<Outcome<Unit, MediasoupManagerError>>::ignore();
  MediasoupResult result;

  static Output on_handle(CallManagerEventCreateSendTransportHandleResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(original_responder, result)
};

}  // namespace ploxa::call_manager::events
