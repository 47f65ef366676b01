// The shared routines of the recording and transcription pushes; the join answer reports what
// was already running through the same ones.
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/recording/sfu_recording_started.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/transcription/sfu_transcription_started.h"
#include "ploxa/call_manager/transcription/sfu_transcription_updated.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::from_sfu::common {

// Keeps one layout per stream id, so several recordings can run side by side. The map is written
// before the emit, so the state already holds the recording when the host event goes out.
void on_recording_started(CallManagerState& state, api_settings::RecordingStatus status) {
  // A repeated start for a known stream id replaces its layout; plain insert would keep the old
  // one.
  state.recordings.insert_or_assign(status.stream_id, status.layout);
  // The event is built just for its log text; `status` is not moved into it because the emit below
  // still reads it.
  PLOXA_INFO(kLogTarget, "Recording started: {}",
             CallManagerEventSfuRecordingStarted{status}.debug_string());
  state.event_emitter.emit(Emittable{
      {{"action", "recording-started"}, {"status", api_settings::as_user_facing(status)}}});
}

// Unlike recordings, transcription has a single slot: a second start overwrites the whole previous
// status.
void on_transcription_started(CallManagerState& state, api_settings::TranscriptionStatus status) {
  state.transcription = status;
  PLOXA_INFO(kLogTarget, "Transcription started: {}",
             CallManagerEventSfuTranscriptionStarted{status}.debug_string());
  state.event_emitter.emit(Emittable{
      {{"action", "transcription-started"}, {"status", api_settings::as_user_facing(status)}}});
}

// Only logs and forwards the update; `state.transcription` is not changed here.
void on_transcription_updated(CallManagerState& state, api_settings::TranscriptionUpdated update) {
  PLOXA_INFO(kLogTarget, "Transcription updated: {}",
             CallManagerEventSfuTranscriptionUpdated{update}.debug_string());
  state.event_emitter.emit(Emittable{
      {{"action", "transcription-updated"}, {"update", api_settings::as_user_facing(update)}}});
}

}  // namespace ploxa::call_manager::events::from_sfu::common
