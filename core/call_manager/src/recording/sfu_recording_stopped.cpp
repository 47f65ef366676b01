#include "ploxa/call_manager/recording/sfu_recording_stopped.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuRecordingStopped::on_handle(CallManagerEventSfuRecordingStopped event,
                                                    CallManagerState& state) {
  // A stop for a recording the call never saw start is not the host's news.
  if (state.recordings.erase(event.stream_id) == 0) return {};
  PLOXA_INFO(kLogTarget, "Recording stopped: {}", event.debug_string());
  state.event_emitter.emit(
      Emittable{{{"action", "recording-stopped"}, {"streamId", event.stream_id.to_string()}}});
  return {};
}

}  // namespace ploxa::call_manager::events
