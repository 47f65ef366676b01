/*
 * Logs a live-stream update and hands it to the host in its user-facing form. The layout recorded
 * in live_streams at the start is not changed by it.
 */
#include "ploxa/call_manager/livestream/sfu_livestream_updated.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuLivestreamUpdated::on_handle(CallManagerEventSfuLivestreamUpdated event,
                                                     CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Livestream updated: {}", event.debug_string());
  state.event_emitter.emit(
      Emittable{{{"action", "live-stream-updated"},
                 {"update", api_settings::as_user_facing(event.live_stream_update)}}});
  return {};
}

}  // namespace ploxa::call_manager::events
