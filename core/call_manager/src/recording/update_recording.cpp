/*
 * Changes the layout of a running cloud recording. Settings, room, recording and mode are checked
 * in that order, and the first failure is answered directly; otherwise the update goes to the SFU
 * and its generic answer completes the responder.
 */
#include "ploxa/call_manager/recording/update_recording.h"

#include "common.h"
#include "common/commands.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventUpdateRecording::on_handle(CallManagerEventUpdateRecording event,
                                                CallManagerState& state,
                                                CallManagerEventResponder<Output> responder) {
  using api_settings::RecordingPropertiesError;
  using common_utils::errors::fail;
  using common_utils::errors::RecordingError;
  using core_types::PloxaRecordingType;
  using Kind = RecordingPropertiesError::Kind;
  if (common::too_many_cam_streams(event.settings.layout)) {
    return std::move(responder).respond(fail(
        common::properties_error<RecordingError>(RecordingPropertiesError{Kind::Stream, {}, {}})));
  }
  if (!state.room)
    return std::move(responder).respond(fail(common::not_in_a_call<RecordingError>()));
  const PloxaRecordingType type = state.room->room_info->recording_mode();
  // With no id named and two recordings running, this fails with MultipleRecordingsInProgress, so
  // the caller has to say which one it means.
  auto stream_id = recording::common::find_recording(state, event.stream_id);
  if (!stream_id) return std::move(responder).respond(fail(stream_id.error()));
  // Checked after the lookup, so a raw tracks room with no known recording reports the missing
  // recording, not UpdateNotAllowed.
  if (type != PloxaRecordingType::Cloud && type != PloxaRecordingType::CloudAudioOnly) {
    return std::move(responder).respond(fail(common::properties_error<RecordingError>(
        RecordingPropertiesError{Kind::UpdateNotAllowed, {}, {}})));
  }
  common::send_with_generic_answer<UpdateCloudRecordingResponse>(
      state,
      soup::messages::request::UpdateCloudRecording{*stream_id, event.settings.effective_layout()},
      std::move(responder));
}

}  // namespace ploxa::call_manager::events
