// Checks the transcription-admin right and sends "stop-transcription".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Carries no data, so the handler works from the state alone. The answer goes through the
// responder as Unit or a TranscriptionError, not through a return value.
struct CallManagerEventStopTranscription {
  using Output = Outcome<Unit, common_utils::errors::TranscriptionError>;
  static constexpr std::string_view kName = "CallManagerEventStopTranscription";

  static void on_handle(CallManagerEventStopTranscription event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
