// Sends an app message to one participant or to all over the signalling send queue.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSendAppMessage {
  using Output = Outcome<Unit, common_utils::errors::AppMessageError>;
  static constexpr std::string_view kName = "CallManagerEventSendAppMessage";

  nlohmann::json message;
  std::optional<core_types::PeerId> participant;

  static void on_handle(CallManagerEventSendAppMessage event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(message, participant)
};

}  // namespace ploxa::call_manager::events
