// Emits "transcription-updated".
#pragma once

#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Arrives from the SFU and needs no answer beyond Unit, so on_handle returns its Output directly
// instead of taking a responder. The handler owns its by-value copy.
struct CallManagerEventSfuTranscriptionUpdated {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuTranscriptionUpdated";

  api_settings::TranscriptionUpdated updated;

  static Output on_handle(CallManagerEventSfuTranscriptionUpdated event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(updated)
};

}  // namespace ploxa::call_manager::events
