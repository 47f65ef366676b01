// Updates the track subscriptions and answers the reconnection it continues.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Second half of a receive transport reconnection, run once the media session manager has
// answered; create_result may hold a failure.
struct CallManagerEventReconnectRecvTransportHandleCreate {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventReconnectRecvTransportHandleCreate";

  MediasoupResult create_result;
  // The default drops the answer, so the step that continues a reconnection has to pass its
  // responder here for the caller to hear back.
  CallManagerEventResponder<Outcome<Unit, MediasoupManagerError>> original_responder =
      CallManagerEventResponder<Outcome<Unit, MediasoupManagerError>>::ignore();

  static Output on_handle(CallManagerEventReconnectRecvTransportHandleCreate event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(create_result, original_responder)
};

}  // namespace ploxa::call_manager::events
