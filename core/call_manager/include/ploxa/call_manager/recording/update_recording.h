// Sends "update-cloud-recording".
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Passes changed streaming settings on for a recording and answers through the responder; success
// is a bare Unit, so the caller gets no settings back.
struct CallManagerEventUpdateRecording {
  using Output = Outcome<Unit, common_utils::errors::RecordingError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateRecording";

  api_settings::PloxaStreamingUpdateSettings settings;
  // Optional, unlike the settings: an update can be made without naming a stream.
  std::optional<api_settings::StreamId> stream_id;

  static void on_handle(CallManagerEventUpdateRecording event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(settings, stream_id)
};

}  // namespace ploxa::call_manager::events
