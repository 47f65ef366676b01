#include "ploxa/call_manager/legacy_support/get_metrics_snapshot.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventGetMetricsSnapshot::on_handle(CallManagerEventGetMetricsSnapshot,
                                                   CallManagerState& state,
                                                   CallManagerEventResponder<Output> responder) {
  state.mediasoup_emitter->get_metrics_snapshot(std::move(responder));
}

}  // namespace ploxa::call_manager::events
