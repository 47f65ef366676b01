/*
 * Passes new send statistics to the adaptive layer handling, together with the current publishing
 * settings, while the call is still live.
 */
#include "ploxa/call_manager/adaptive_layer/adaptive_layer_new_stats.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventAdaptiveLayerNewStats::on_handle(CallManagerEventAdaptiveLayerNewStats event,
                                                      CallManagerState& state) {
  using Kind = core_types::CallState::Kind;
  const auto kind = state.call_state.kind;
  // Stats can still be queued when the call moves on; those from a stale posting or a leaving call
  // are dropped.
  if (event.posted_in.stale() || kind == Kind::Leaving || kind == Kind::Left) return {};
  state.mediasoup_emitter->handle_adaptive_layer_new_stats(
      "Received new stats for adaptive layer.", std::move(event.new_stats), state.publishing);
  return {};
}

}  // namespace ploxa::call_manager::events
