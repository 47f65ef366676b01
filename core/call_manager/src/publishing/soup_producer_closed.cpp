#include "ploxa/call_manager/publishing/soup_producer_closed.h"

#include <fmt/ranges.h>

#include "ploxa/call_manager/presence/presence_common.h"
#include "ploxa/call_manager/publishing/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupProducersClosed::on_handle(CallManagerEventSfuSoupProducersClosed event,
                                                       CallManagerState& state) {
  PLOXA_TRACE(kLogTarget, "Server-side producers closed: {}",
              fmt::join(event.producers_closed, ", "));
  const bool closed_any = !event.producers_closed.empty();
  for (auto& id : event.producers_closed) {
    state.mediasoup_emitter->close_producer("close producer", std::move(id));
  }
  if (event.permissions) {
    PLOXA_TRACE(kLogTarget, "Server-side producers closed due to permissions");
    from_sfu::common::update_local_participant_permissions(state, std::move(*event.permissions));
    return {};
  }
  // Closed for no change of rights: the track would be gone for good while the call goes on.
  // The local tracks are sent again, after the closes on the same queue, which makes a new
  // producer for each track that lost its own; a failure reaches the host, naming the track.
  if (closed_any && state.call_state.kind == core_types::CallState::Kind::Joined) {
    PLOXA_WARN(kLogTarget, "The SFU closed producers of ours: publishing the local tracks again");
    if (auto sent = publishing::common::send_cam_tracks(state); !sent) {
      PLOXA_ERROR(kLogTarget, "Failed to send tracks again: {}", sent.error().text());
    }
    publishing::common::send_custom_tracks(state);
    publishing::common::send_screen_tracks(state);
  }
  return {};
}

}  // namespace ploxa::call_manager::events
