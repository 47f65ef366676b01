// Watches that every producer which should be sending does: one that is not paused, whose
// track is live and enabled, on a connected send transport, and whose sender handed nothing
// to the transport for `kSendStallAfter` carries nothing to anyone. The host hears it once
// per stall as an "error" naming the track; it is watched again once the track sends.
// Checked every `kSendFlowCheckPeriod` from the send transport's creation until the call ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

inline constexpr std::chrono::milliseconds kSendFlowCheckPeriod{1000};
inline constexpr std::chrono::milliseconds kSendStallAfter{5000};

struct CallManagerEventCheckSendFlow {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventCheckSendFlow";

  static Output on_handle(CallManagerEventCheckSendFlow event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

// The media session manager's answer: bytes sent by media tag, or why there is none.
struct CallManagerEventSendFlowMeasured {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSendFlowMeasured";

  common_utils::errors::Result<std::unordered_map<core_types::MediaTag, std::uint64_t>,
                               MediasoupManagerError>
      sent;

  static Output on_handle(CallManagerEventSendFlowMeasured event, CallManagerState& state);
  std::string debug_string() const { return "CallManagerEventSendFlowMeasured"; }
};

namespace publishing {
// Schedules the next check unless one is scheduled already.
void watch_send_flow(CallManagerState& state);
}  // namespace publishing

}  // namespace ploxa::call_manager::events
