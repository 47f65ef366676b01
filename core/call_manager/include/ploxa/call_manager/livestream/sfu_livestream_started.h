// Records the running stream and emits "live-stream-started".
#pragma once

#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Brings a stream's start into the call state as one synchronous step: on_handle takes the event
// by value and returns Unit, with no responder to answer later.
struct CallManagerEventSfuLivestreamStarted {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuLivestreamStarted";

  api_settings::LiveStreamStatus live_stream_status;

  static Output on_handle(CallManagerEventSfuLivestreamStarted event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(live_stream_status)
};

}  // namespace ploxa::call_manager::events
