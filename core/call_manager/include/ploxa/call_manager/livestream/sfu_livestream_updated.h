// Emits "live-stream-updated".
#pragma once

#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Passes a change in a stream on to the host in one synchronous step; the handler returns Unit, so
// whoever posts it learns nothing back.
struct CallManagerEventSfuLivestreamUpdated {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuLivestreamUpdated";

  api_settings::LiveStreamUpdate live_stream_update;

  static Output on_handle(CallManagerEventSfuLivestreamUpdated event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(live_stream_update)
};

}  // namespace ploxa::call_manager::events
