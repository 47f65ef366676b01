// Checks the streaming-admin right and sends "update-rtmp-streaming".
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Host request to change a stream's settings, answered through the responder with plain success or
// a LiveStreamError rather than by on_handle's return value.
struct CallManagerEventUpdateLivestream {
  using Output = Outcome<Unit, common_utils::errors::LiveStreamError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateLivestream";

  api_settings::PloxaStreamingUpdateSettings settings;
  // Absent when the caller names no stream; the settings themselves are required.
  std::optional<api_settings::StreamId> stream_id;

  static void on_handle(CallManagerEventUpdateLivestream event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(settings, stream_id)
};

}  // namespace ploxa::call_manager::events
