// Emits "transcription-error".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Passes an error text to the host; with no id or status beside it, the message is all the host
// has to tell what failed.
struct CallManagerEventSfuTranscriptionError {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuTranscriptionError";

  std::string message;

  static Output on_handle(CallManagerEventSfuTranscriptionError event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(message)
};

}  // namespace ploxa::call_manager::events
