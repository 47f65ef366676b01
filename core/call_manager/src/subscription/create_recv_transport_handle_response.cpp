/*
 * Finishes the creation of a receive transport: success marks it ready and updates the track
 * subscriptions, while failure is logged and leaves the flag untouched.
 */
#include "ploxa/call_manager/subscription/create_recv_transport_handle_response.h"

#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventCreateRecvTransportHandleResponse::on_handle(
    CallManagerEventCreateRecvTransportHandleResponse event, CallManagerState& state) {
  if (event.result.ok()) {
    PLOXA_INFO(kLogTarget, "Recv transport successfully created");
    // Set before the update below, because the subscribe handlers abandon their work while it is
    // false.
    state.subscriptions.recv_transport_ready = true;
    subscription::common::update_track_subscriptions(
        state, subscription::common::SubscriptionUpdateReason::InitialConnection);
  } else {
    PLOXA_ERROR(kLogTarget, "Failed to create recv transport: {}", event.result.error().text());
  }
  // Comes last because it moves out the result that both branches read.
  std::move(event.original_responder).respond(std::move(event.result));
  return {};
}

}  // namespace ploxa::call_manager::events
