/*
 * Records that transcription has ended and tells the host whether an error ended it.
 */
#include "ploxa/call_manager/transcription/sfu_transcription_stopped.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuTranscriptionStopped::on_handle(
    CallManagerEventSfuTranscriptionStopped event, CallManagerState& state) {
  // From here on a stop command is refused with NoTranscriptionInProgress, and an update names no
  // instance.
  state.transcription.reset();
  PLOXA_INFO(kLogTarget, "{}", event.debug_string());
  nlohmann::json body = {{"action", "transcription-stopped"},
                         {"stoppedByError", event.stopped_by_error}};
  // The key is left out when nobody is named.
  if (event.updated_by) body["updatedBy"] = event.updated_by->to_string();
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
