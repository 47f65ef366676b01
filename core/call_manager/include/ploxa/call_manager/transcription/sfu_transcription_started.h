// Records the started transcription and emits "transcription-started".
#pragma once

#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Separate from CallManagerEventHandleStartTranscriptionResponse, which answers the caller who
// asked: this one updates the call state and tells the host, with no responder to settle.
struct CallManagerEventSfuTranscriptionStarted {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuTranscriptionStarted";

  api_settings::TranscriptionStatus status;

  static Output on_handle(CallManagerEventSfuTranscriptionStarted event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(status)
};

}  // namespace ploxa::call_manager::events
