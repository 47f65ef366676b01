/*
 * Handles the outcome of creating a send transport. On success the camera, custom and screen
 * tracks are sent over it and the watch on their flow begins; a failure is logged. Either way the
 * original requester gets the result.
 */
#include "ploxa/call_manager/publishing/create_send_transport_handle_response.h"

#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/publishing/check_send_flow.h"
#include "ploxa/call_manager/publishing/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventCreateSendTransportHandleResponse::on_handle(
    CallManagerEventCreateSendTransportHandleResponse event, CallManagerState& state) {
  if (event.result.ok()) {
    PLOXA_LOG_WITH(common_utils::log::Level::Info, kLogTarget,
                   (std::vector<common_utils::log::Field>{{"SendLog", true}}),
                   "Send transport successfully created");
    // A camera track that is not live is reported to the host but does not stop the custom and
    // screen tracks below.
    if (auto sent = publishing::common::send_cam_tracks(state); !sent) {
      const auto message = "Failed to send camera tracks: " + sent.error().text();
      PLOXA_ERROR(kLogTarget, "{}", message);
      host_events::error(state.event_emitter, message);
    }
    publishing::common::send_custom_tracks(state);
    publishing::common::send_screen_tracks(state);
    publishing::watch_send_flow(state);
  } else {
    PLOXA_ERROR(kLogTarget, "Failed to create send transport: {}",
                event.result.error().diagnostic());
  }
  // Comes last because it moves the result away, which the branches above still read.
  std::move(event.original_responder).respond(std::move(event.result));
  return {};
}

}  // namespace ploxa::call_manager::events
