/*
 * Finishes a start-transcription command with the SFU's reply. The responder carried in the event
 * is answered once on each path: a signalling error, success, the SFU's own text or an unknown
 * failure.
 */
#include "ploxa/call_manager/transcription/handle_start_transcription_response.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventHandleStartTranscriptionResponse::on_handle(
    CallManagerEventHandleStartTranscriptionResponse event, CallManagerState&) {
  using common_utils::errors::fail;
  namespace tr = transcription::common;
  using Kind = tr::TranscriptionPropertiesError::Kind;
  auto answer = common::read_answer<soup::messages::StartTranscriptionResponse>(event.response);
  if (!answer) {
    std::move(event.original_responder)
        .respond(fail(common::signalling_error<tr::TranscriptionError>(answer.error())));
    return {};
  }
  PLOXA_DEBUG(kLogTarget, "transcription response: {}", debug_text(*answer));
  // Success tells the host nothing more, and state.transcription is not set here.
  if (answer->ok) {
    std::move(event.original_responder).respond(Unit{});
  } else if (answer->error) {
    // The SFU's text reaches the host inside CallClientError as well as the log.
    PLOXA_ERROR(kLogTarget, "unable to start transcription: {}", *answer->error);
    std::move(event.original_responder)
        .respond(fail(tr::refused(Kind::CallClientError, *answer->error)));
  } else {
    // With no reason from the SFU, the likely causes are named in the log alone; the host hears
    // UnknownCallClientError.
    PLOXA_ERROR(kLogTarget,
                "unable to start transcription (is transcription enabled? are you a room owner or "
                "transcription admin?)");
    std::move(event.original_responder).respond(fail(tr::refused(Kind::UnknownCallClientError)));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
