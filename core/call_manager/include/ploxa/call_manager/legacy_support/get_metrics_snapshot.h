// Asks the media session manager for a statistics snapshot.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetMetricsSnapshot {
  using Output = std::vector<PeerConnectionSnapshot>;
  static constexpr std::string_view kName = "CallManagerEventGetMetricsSnapshot";

  static void on_handle(CallManagerEventGetMetricsSnapshot event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
