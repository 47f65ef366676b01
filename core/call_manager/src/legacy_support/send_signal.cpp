/*
 * Forwards a signal and its description to the SFU emitter together with the local peer id.
 * Nothing is awaited, so returning doesn't confirm delivery.
 */
#include "ploxa/call_manager/legacy_support/send_signal.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSendSignal::on_handle(CallManagerEventSendSignal event,
                                           CallManagerState& state) {
  state.sfu_emitter->send_signal(std::move(event.signal), std::move(event.description),
                                 state.local_peer_id());
  return {};
}

}  // namespace ploxa::call_manager::events
