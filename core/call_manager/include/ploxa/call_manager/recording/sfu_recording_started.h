// Records the started recording and emits "recording-started".
#pragma once

#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Applies a recording's start to the call state, where recordings sit in a map keyed by stream id,
// so one id has at most one entry.
struct CallManagerEventSfuRecordingStarted {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuRecordingStarted";

  api_settings::RecordingStatus recording_status;

  static Output on_handle(CallManagerEventSfuRecordingStarted event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(recording_status)
};

}  // namespace ploxa::call_manager::events
