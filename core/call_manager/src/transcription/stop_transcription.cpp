/*
 * Asks the SFU to stop the transcription, after two local checks that can refuse without sending
 * anything.
 */
#include "ploxa/call_manager/transcription/stop_transcription.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventStopTranscription::on_handle(CallManagerEventStopTranscription,
                                                  CallManagerState& state,
                                                  CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  using common_utils::errors::TranscriptionStateError;
  namespace tr = transcription::common;
  // Comes first, so a caller without the right hears UserMustBeAdmin even when nothing is being
  // transcribed.
  if (auto refusal = tr::check_admin(state)) {
    return std::move(responder).respond(fail(std::move(*refusal)));
  }
  // Depends on the state that the stopped event clears, so a second stop after that event is
  // refused here.
  if (!state.transcription) {
    return std::move(responder).respond(fail(tr::TranscriptionError(tr::TranscriptionError::State{
        TranscriptionStateError(TranscriptionStateError::NoTranscriptionInProgress{})})));
  }
  common::send_with_generic_answer<StopTranscriptionResponse>(
      state, soup::messages::request::StopTranscription{}, std::move(responder));
}

}  // namespace ploxa::call_manager::events
