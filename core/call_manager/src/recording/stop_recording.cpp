/*
 * Stops a recording in the current call. It finds the recording first, then lets the room's
 * recording mode decide which stop request goes to the SFU; the generic answer path takes over the
 * responder from there. Modes without a matching request are answered with an error at once.
 */
#include "ploxa/call_manager/recording/stop_recording.h"

#include "common.h"
#include "common/commands.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventStopRecording::on_handle(CallManagerEventStopRecording event,
                                              CallManagerState& state,
                                              CallManagerEventResponder<Output> responder) {
  using api_settings::RecordingPropertiesError;
  using common_utils::errors::fail;
  using common_utils::errors::RecordingError;
  using core_types::PloxaRecordingType;
  if (!state.room)
    return std::move(responder).respond(fail(common::not_in_a_call<RecordingError>()));
  const PloxaRecordingType type = state.room->room_info->recording_mode();
  // Runs before the mode is looked at: an unnamed stop with no recording known gets
  // NoRecordingInProgress even when the mode is Off.
  auto stream_id = recording::common::find_recording(state, event.stream_id);
  if (!stream_id) return std::move(responder).respond(fail(stream_id.error()));
  switch (type) {
    case PloxaRecordingType::Cloud:
    case PloxaRecordingType::CloudAudioOnly:
      return common::send_with_generic_answer<StopCloudRecordingResponse>(
          state, soup::messages::request::StopCloudRecording{*stream_id}, std::move(responder));
    // The request carries no stream id. The id found above matters here only in that the lookup
    // had to succeed.
    case PloxaRecordingType::RawTracks:
      return common::send_with_generic_answer<StopRecordingRawTracksResponse>(
          state, soup::messages::request::StopRecordingRawTracks{}, std::move(responder));
    // Leaves the switch for the refusal at the end of the method.
    case PloxaRecordingType::Local:
      break;
    case PloxaRecordingType::Off:
      // Nothing could have been started here; said plainly rather than left unanswered.
      return std::move(responder).respond(fail(common::properties_error<RecordingError>(
          RecordingPropertiesError{RecordingPropertiesError::Kind::RecordingNotEnabled, {}, {}})));
  }
  std::move(responder).respond(fail(common::properties_error<RecordingError>(
      RecordingPropertiesError{RecordingPropertiesError::Kind::UpdateNotAllowed, {}, {}})));
}

}  // namespace ploxa::call_manager::events
