/*
 * Finishes a raw tracks start: the SFU's answer goes through read_start_answer, and the result
 * goes to the responder that came with the original request. The call state is neither read nor
 * changed.
 */
#include "ploxa/call_manager/recording/handle_start_raw_tracks_recording_response.h"

#include "ploxa/soup/messages/messages.h"
#include "start_answer.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventHandleStartRawTracksRecordingResponse::on_handle(
    CallManagerEventHandleStartRawTracksRecordingResponse event, CallManagerState&) {
  using R = soup::messages::StartRecordingRawTracksResponse;
  std::move(event.original_responder)
      .respond(recording::common::read_start_answer<R>(
          event.response, event.stream_id,
          {"unable to start raw tracks recording (is recording enabled?)",
           "unable to start raw tracks recording: "},
          [](const R& answer) {
            // Runs only for an accepted start; refusals are logged inside read_start_answer.
            PLOXA_INFO(kLogTarget, "Started raw tracks recording with recordingId: {}",
                       debug_text(answer.recording_id));
          }));
  return {};
}

}  // namespace ploxa::call_manager::events
