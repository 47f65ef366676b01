/*
 * Logs a live-stream error and passes its stream id and message on to the host as
 * live-stream-error. The stream keeps its entry in live_streams, so find_stream still counts it
 * afterwards.
 */
#include "ploxa/call_manager/livestream/sfu_livestream_error.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuLivestreamError::on_handle(CallManagerEventSfuLivestreamError event,
                                                   CallManagerState& state) {
  PLOXA_ERROR(kLogTarget, "Livestream error: {}", event.debug_string());
  state.event_emitter.emit(Emittable{{{"action", "live-stream-error"},
                                      {"streamId", event.stream_id.to_string()},
                                      {"message", event.msg}}});
  return {};
}

}  // namespace ploxa::call_manager::events
