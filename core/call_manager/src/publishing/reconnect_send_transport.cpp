/*
 * Hands a reconnect request and its responder to recreate_send_transport, which clears the
 * producers before it asks for a new transport.
 */
#include "ploxa/call_manager/publishing/reconnect_send_transport.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventReconnectSendTransport::on_handle(
    CallManagerEventReconnectSendTransport, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  publishing::common::recreate_send_transport(state, std::move(responder));
}

}  // namespace ploxa::call_manager::events
