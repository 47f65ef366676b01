// Asks the media session manager for a statistics snapshot; an empty one, with nothing read,
// once a leave has begun since it was posted (or while the call is leaving or left): a leave
// waits for the snapshot under way, and each read waits on the engine's one thread.
#pragma once

#include "ploxa/call_manager/actor/call_stamp.h"
#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetMetricsSnapshot {
  using Output = std::vector<PeerConnectionSnapshot>;
  static constexpr std::string_view kName = "CallManagerEventGetMetricsSnapshot";

  CallStamp posted_in;

  static void on_handle(CallManagerEventGetMetricsSnapshot event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
