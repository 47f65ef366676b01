// Checks the streaming-admin right and sends "stop-rtmp-streaming".
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Host request answered through the responder with plain success or a LiveStreamError, since
// on_handle itself returns void.
struct CallManagerEventStopLivestream {
  using Output = Outcome<Unit, common_utils::errors::LiveStreamError>;
  static constexpr std::string_view kName = "CallManagerEventStopLivestream";

  // May be absent when the caller names no stream, so the handler has to accept both cases.
  std::optional<api_settings::StreamId> stream_id;

  static void on_handle(CallManagerEventStopLivestream event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(stream_id)
};

}  // namespace ploxa::call_manager::events
