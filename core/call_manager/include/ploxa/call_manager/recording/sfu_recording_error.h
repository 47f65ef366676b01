// Emits "recording-error".
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Brings a recording failure into the call manager as an event. The handler returns Unit directly,
// so no responder takes part.
struct CallManagerEventSfuRecordingError {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuRecordingError";

  std::string error;
  // Empty when the error comes without a stream id.
  std::optional<api_settings::StreamId> stream_id;

  static Output on_handle(CallManagerEventSfuRecordingError event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(error, stream_id)
};

}  // namespace ploxa::call_manager::events
