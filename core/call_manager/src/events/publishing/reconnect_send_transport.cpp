/*
 * Starts the rebuilding of the send transport and gives the responder away to
 * recreate_send_transport, so the answer comes from there and not from this handler.
 */
#include "ploxa/call_manager/events/publishing/reconnect_send_transport.h"

#include "ploxa/call_manager/events/handler_routines.h"
#include "ploxa/call_manager/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventReconnectSendTransport::on_handle(
    CallManagerEventReconnectSendTransport, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  publishing::common::recreate_send_transport(state, std::move(responder));
}

}  // namespace ploxa::call_manager::events
