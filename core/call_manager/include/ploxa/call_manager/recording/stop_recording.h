// Sends the matching stop request ("stop-cloud-recording" or "stop-recording-raw-tracks").
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Asks for a recording to end and reports through the responder, with Unit or a RecordingError, so
// the outcome need not be known when on_handle returns.
struct CallManagerEventStopRecording {
  using Output = Outcome<Unit, common_utils::errors::RecordingError>;
  static constexpr std::string_view kName = "CallManagerEventStopRecording";

  // Optional, so a stop can be asked for without naming a stream.
  std::optional<api_settings::StreamId> stream_id;

  static void on_handle(CallManagerEventStopRecording event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(stream_id)
};

}  // namespace ploxa::call_manager::events
