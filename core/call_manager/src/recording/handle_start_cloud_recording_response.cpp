/*
 * Turns the SFU's answer to a cloud recording start into the answer for whoever asked for the
 * start. The shared read_start_answer sorts conflict, refusal and success; this handler adds the
 * record type, the texts and the success log.
 */
#include "ploxa/call_manager/recording/handle_start_cloud_recording_response.h"

#include "ploxa/soup/messages/messages.h"
#include "start_answer.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventHandleStartCloudRecordingResponse::on_handle(
    CallManagerEventHandleStartCloudRecordingResponse event, CallManagerState&) {
  using R = soup::messages::StartCloudRecordingResponse;
  std::move(event.original_responder)
      .respond(recording::common::read_start_answer<R>(
          event.response, event.stream_id,
          {"unable to start cloud recording (is recording enabled?)",
           "unable to start cloud recording: "},
          [](const R& answer) {
            if (answer.recording_id) {
              PLOXA_INFO(kLogTarget, "Cloud recording started with recording ID {}",
                         answer.recording_id->to_string());
            } else {
              // Logged only: the start still counts as accepted and the stream id is answered.
              PLOXA_ERROR(kLogTarget, "Start recording response did not contain a recording ID");
            }
          }));
  return {};
}

}  // namespace ploxa::call_manager::events
