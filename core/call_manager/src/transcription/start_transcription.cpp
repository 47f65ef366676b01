/*
 * Starts a transcription through the SFU. A caller without the right is refused and nothing is
 * sent; otherwise the responder moves into the follow-up and comes back with the reply in the
 * event that answers the host.
 */
#include "ploxa/call_manager/transcription/start_transcription.h"

#include <chrono>

#include "common.h"
#include "ploxa/call_manager/transcription/handle_start_transcription_response.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventStartTranscription::on_handle(CallManagerEventStartTranscription event,
                                                   CallManagerState& state,
                                                   CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  if (auto refusal = transcription::common::check_admin(state)) {
    return std::move(responder).respond(fail(std::move(*refusal)));
  }
  // Properties are optional: a command without them sends a default-built set.
  auto properties = event.properties.value_or(api_settings::PloxaStartTranscriptionProperties{});
  // Must come before the send, which moves the properties away. The follow-up is given 20 seconds.
  PLOXA_DEBUG(kLogTarget, "request start transcription: {}", properties.to_json().dump());
  common::send_with_follow_up(
      state, soup::messages::request::StartTranscription{true, std::move(properties)},
      std::chrono::seconds(20), [responder = std::move(responder)](SfuResponse response) mutable {
        return CallManagerEventHandleStartTranscriptionResponse{std::move(response),
                                                                std::move(responder)};
      });
}

}  // namespace ploxa::call_manager::events
