/*
 * Records the stream and its layout in live_streams, then tells the host. A second start for the
 * same id replaces the layout and is announced again. find_stream relies on these entries when a
 * command names no stream.
 */
#include "ploxa/call_manager/livestream/sfu_livestream_started.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuLivestreamStarted::on_handle(CallManagerEventSfuLivestreamStarted event,
                                                     CallManagerState& state) {
  const auto& status = event.live_stream_status;
  state.live_streams.insert_or_assign(status.stream_id, status.layout);
  PLOXA_INFO(kLogTarget, "Livestream started: {}", event.debug_string());
  state.event_emitter.emit(Emittable{
      {{"action", "live-stream-started"}, {"status", api_settings::as_user_facing(status)}}});
  return {};
}

}  // namespace ploxa::call_manager::events
