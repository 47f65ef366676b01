/*
 * Answers a start command from the SFU's response: a failed or unreadable one gives a signalling
 * error, a good one the stream id chosen when the request was sent. live_streams is not touched
 * here, as the started event fills it.
 */
#include "ploxa/call_manager/livestream/handle_start_livestream_response.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventHandleStartLivestreamResponse::on_handle(
    CallManagerEventHandleStartLivestreamResponse event, CallManagerState&) {
  using common_utils::errors::fail;
  namespace ls = livestream::common;
  using Kind = ls::LiveStreamPropertiesError::Kind;
  auto answer = common::read_answer<soup::messages::StartLiveStreamResponse>(event.response);
  if (!answer) {
    std::move(event.original_responder)
        .respond(fail(common::signalling_error<ls::LiveStreamError>(answer.error())));
    return {};
  }
  PLOXA_DEBUG(kLogTarget, "livestream response: {}", debug_text(*answer));
  // A conflict outweighs ok, and an absent flag counts as no conflict: ok with is_conflict true
  // still gives LiveStreamAlreadyExists.
  const bool conflict = answer->is_conflict.value_or(false);
  if (answer->ok && !conflict) {
    std::move(event.original_responder).respond(event.stream_id);
  } else {
    std::move(event.original_responder)
        .respond(fail(
            ls::refused(conflict ? Kind::LiveStreamAlreadyExists : Kind::UnknownCallClientError)));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
