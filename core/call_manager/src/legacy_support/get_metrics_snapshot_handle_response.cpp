/*
 * Completes a metrics request by passing the snapshot to the original responder. A failure is
 * logged and answered with an empty list, so the requester gets a reply either way but can't tell
 * an error from no connections.
 */
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot_handle_response.h"

#include "ploxa/common_utils/log/log.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventGetMetricsSnapshotHandleResponse::on_handle(
    CallManagerEventGetMetricsSnapshotHandleResponse event, CallManagerState&) {
  if (event.response.ok()) {
    std::move(event.original_responder).respond(std::move(event.response).value());
  } else {
    PLOXA_ERROR(kLogTarget, "Failed to get metrics snapshot: {}",
                event.response.error().diagnostic());
    std::move(event.original_responder).respond(std::vector<PeerConnectionSnapshot>{});
  }
  return {};
}

}  // namespace ploxa::call_manager::events
