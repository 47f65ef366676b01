/*
 * Serves a reconnect request by handing it to the shared recreation routine, which takes over the
 * responder and so the duty to answer the caller.
 */
#include "ploxa/call_manager/subscription/reconnect_recv_transport.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventReconnectRecvTransport::on_handle(
    CallManagerEventReconnectRecvTransport, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  subscription::common::recreate_recv_transport(state, std::move(responder));
}

}  // namespace ploxa::call_manager::events
