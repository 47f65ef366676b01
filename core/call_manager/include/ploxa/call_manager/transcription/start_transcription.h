// Checks the transcription-admin right and sends "start-transcription".
#pragma once

#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// The handler returns void and answers through the responder, so the Outcome can be given after
// on_handle has returned. A refusal travels as a TranscriptionError in that same Outcome.
struct CallManagerEventStartTranscription {
  using Output = Outcome<Unit, common_utils::errors::TranscriptionError>;
  static constexpr std::string_view kName = "CallManagerEventStartTranscription";

  // May be empty: a start without properties is a valid event.
  std::optional<api_settings::PloxaStartTranscriptionProperties> properties;

  static void on_handle(CallManagerEventStartTranscription event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(properties)
};

}  // namespace ploxa::call_manager::events
