/*
 * Logs a live-stream warning and passes its stream id and message on to the host as
 * live-stream-warning. live_streams is not consulted, so a warning for a stream with no entry
 * there is passed on too.
 */
#include "ploxa/call_manager/livestream/sfu_livestream_warning.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuLivestreamWarning::on_handle(CallManagerEventSfuLivestreamWarning event,
                                                     CallManagerState& state) {
  PLOXA_WARN(kLogTarget, "Livestream warning: {}", event.debug_string());
  state.event_emitter.emit(Emittable{{{"action", "live-stream-warning"},
                                      {"streamId", event.stream_id.to_string()},
                                      {"message", event.msg}}});
  return {};
}

}  // namespace ploxa::call_manager::events
