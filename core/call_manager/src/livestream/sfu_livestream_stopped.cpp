#include "ploxa/call_manager/livestream/sfu_livestream_stopped.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuLivestreamStopped::on_handle(CallManagerEventSfuLivestreamStopped event,
                                                     CallManagerState& state) {
  // A stop for a stream the call never saw start is not the host's news.
  if (state.live_streams.erase(event.stream_id) == 0) return {};
  PLOXA_INFO(kLogTarget, "Livestream stopped: {}", event.debug_string());
  state.event_emitter.emit(
      Emittable{{{"action", "live-stream-stopped"}, {"streamId", event.stream_id.to_string()}}});
  return {};
}

}  // namespace ploxa::call_manager::events
