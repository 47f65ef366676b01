/*
 * Passes a request for a send transport on to the mediasoup emitter together with its responder,
 * through which the answer comes once the creation has ended.
 */
#include "ploxa/call_manager/publishing/create_send_transport.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventCreateSendTransport::on_handle(CallManagerEventCreateSendTransport,
                                                    CallManagerState& state,
                                                    CallManagerEventResponder<Output> responder) {
  state.mediasoup_emitter->create_send_transport(std::move(responder));
}

}  // namespace ploxa::call_manager::events
