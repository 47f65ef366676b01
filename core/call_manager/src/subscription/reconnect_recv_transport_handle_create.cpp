/*
 * Takes the outcome of a transport recreation. Success marks the transport ready and updates the
 * track subscriptions with the reconnection reason; failure is only logged and the flag stays as
 * it was.
 */
#include "ploxa/call_manager/subscription/reconnect_recv_transport_handle_create.h"

#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventReconnectRecvTransportHandleCreate::on_handle(
    CallManagerEventReconnectRecvTransportHandleCreate event, CallManagerState& state) {
  if (event.create_result.ok()) {
    state.subscriptions.recv_transport_ready = true;
    subscription::common::update_track_subscriptions(
        state, subscription::common::SubscriptionUpdateReason::Reconnection);
  } else {
    PLOXA_ERROR(kLogTarget, "Error recreating recv transport: {}",
                event.create_result.error().text());
  }
  // The caller gets the result in both cases, after the state has been updated.
  std::move(event.original_responder).respond(std::move(event.create_result));
  return {};
}

}  // namespace ploxa::call_manager::events
