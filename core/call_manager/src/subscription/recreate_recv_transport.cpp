/*
 * Replaces the receive transport as part of a reconnect. The store is cleared and the ready flag
 * dropped before mediasoup is asked for the new transport, so old subscriptions do not carry over
 * into it.
 */
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/subscription/reconnect_recv_transport_handle_create.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::subscription::common {

void recreate_recv_transport(CallManagerState& state,
                             CallManagerEventResponder<MediasoupResult> responder) {
  PLOXA_DEBUG(kLogTarget, "recreating recv transport");
  state.subscriptions.store.clear(*state.mediasoup_emitter);
  state.subscriptions.recv_transport_ready = false;
  state.mediasoup_emitter->create_recv_transport(
      [helper = state.event_helper,
       responder = std::move(responder)](MediasoupOutcome<Unit> result) mutable {
        // The responder travels inside the event, and the handler of that event answers the caller
        // once the outcome has been applied.
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventReconnectRecvTransportHandleCreate{std::move(result),
                                                                       std::move(responder)});
      });
}

}  // namespace ploxa::call_manager::events::subscription::common
