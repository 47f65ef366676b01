// Emits "transcription-stopped".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Tells the host who or what ended the transcription; updated_by is empty when no participant is
// named.
struct CallManagerEventSfuTranscriptionStopped {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuTranscriptionStopped";

  std::optional<core_types::PeerId> updated_by;
  // Counts as an ordinary stop unless the sender sets it.
  bool stopped_by_error = false;

  static Output on_handle(CallManagerEventSfuTranscriptionStopped event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(updated_by, stopped_by_error)
};

}  // namespace ploxa::call_manager::events
