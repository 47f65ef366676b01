// Hands new statistics to the adaptive-layer logic of the media session manager; nothing once
// a leave has begun since it was posted, or while the call is leaving or left (its look at the
// senders would hold the leave's teardown back).
#pragma once

#include "ploxa/call_manager/actor/call_stamp.h"
#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/telemetry/records.h"

namespace ploxa::call_manager::events {

struct CallManagerEventAdaptiveLayerNewStats {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventAdaptiveLayerNewStats";

  AdaptiveLayerNewStats new_stats;
  CallStamp posted_in;

  static Output on_handle(CallManagerEventAdaptiveLayerNewStats event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(new_stats)
};

}  // namespace ploxa::call_manager::events
