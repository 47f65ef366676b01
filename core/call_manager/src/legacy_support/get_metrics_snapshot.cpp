/*
 * Passes a request for a metrics snapshot on to the emitter, which takes over the responder.
 */
#include "ploxa/call_manager/legacy_support/get_metrics_snapshot.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventGetMetricsSnapshot::on_handle(CallManagerEventGetMetricsSnapshot event,
                                                   CallManagerState& state,
                                                   CallManagerEventResponder<Output> responder) {
  using Kind = core_types::CallState::Kind;
  const auto kind = state.call_state.kind;
  // A stale request, or one made while leaving or after having left, gets an empty result at once
  // and never reaches the emitter.
  if (event.posted_in.stale() || kind == Kind::Leaving || kind == Kind::Left) {
    std::move(responder).respond(Output{});
    return;
  }
  state.mediasoup_emitter->get_metrics_snapshot(std::move(responder));
}

}  // namespace ploxa::call_manager::events
