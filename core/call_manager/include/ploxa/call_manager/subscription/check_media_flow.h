// Keeps the remote participants' track states in line with their media: a received track is
// "loading" until its first packet, "playable" while packets arrive and "interrupted" once they
// stopped, so a producer that carries nothing is never shown as playable. Checked every
// `kMediaFlowCheckPeriod` while any remote track is held; the host hears each change as
// "participant-updated".
#pragma once

#include <chrono>

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

inline constexpr std::chrono::milliseconds kMediaFlowCheckPeriod{500};

struct CallManagerEventCheckMediaFlow {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventCheckMediaFlow";

  static Output on_handle(CallManagerEventCheckMediaFlow event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

namespace subscription {
// Schedules the next check unless one is scheduled already.
void watch_media_flow(CallManagerState& state);
}  // namespace subscription

}  // namespace ploxa::call_manager::events
