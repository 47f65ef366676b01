// Reads the answer of "start-transcription" and answers the start it continues ("unable to start
// transcription" on refusal).
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventHandleStartTranscriptionResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleStartTranscriptionResponse";

  SfuResponse response;
  CallManagerEventResponder<Outcome<Unit, common_utils::errors::TranscriptionError>>
      original_responder = CallManagerEventResponder<
          Outcome<Unit, common_utils::errors::TranscriptionError>>::ignore();

  static Output on_handle(CallManagerEventHandleStartTranscriptionResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(response, original_responder)
};

}  // namespace ploxa::call_manager::events
