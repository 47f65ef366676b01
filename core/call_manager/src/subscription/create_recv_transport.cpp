/*
 * Starts a fresh receive transport on request. The handler marks the transport as not ready,
 * clears the subscription store, and asks mediasoup for a new transport. The outcome comes back as
 * a posted follow-up event that carries the caller's responder, so nothing is answered here.
 */
#include "ploxa/call_manager/subscription/create_recv_transport.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/subscription/create_recv_transport_handle_response.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

void CallManagerEventCreateRecvTransport::on_handle(CallManagerEventCreateRecvTransport,
                                                    CallManagerState& state,
                                                    CallManagerEventResponder<Output> responder) {
  PLOXA_INFO(kLogTarget, "Creating recv transport and clearing existing subscriptions");
  // While this is false, subscription steps still in flight give up when their answers arrive.
  state.subscriptions.recv_transport_ready = false;
  state.subscriptions.store.clear(*state.mediasoup_emitter);
  state.mediasoup_emitter->create_recv_transport(
      [helper = state.event_helper,
       responder = std::move(responder)](MediasoupOutcome<Unit> result) mutable {
        // The callback does not capture the state, so the outcome reaches it only through this
        // event's handler.
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventCreateRecvTransportHandleResponse{std::move(responder),
                                                                      std::move(result)});
      });
}

}  // namespace ploxa::call_manager::events
