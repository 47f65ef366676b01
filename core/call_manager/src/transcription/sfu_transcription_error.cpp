/*
 * Logs a transcription error and passes its message on to the host.
 */
#include "ploxa/call_manager/transcription/sfu_transcription_error.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuTranscriptionError::on_handle(CallManagerEventSfuTranscriptionError event,
                                                      CallManagerState& state) {
  PLOXA_ERROR(kLogTarget, "Transcription error: {}", event.debug_string());
  // state.transcription is left as it is: an error alone doesn't mark the transcription as ended,
  // the stopped event does.
  state.event_emitter.emit(
      Emittable{{{"action", "transcription-error"}, {"message", event.message}}});
  return {};
}

}  // namespace ploxa::call_manager::events
