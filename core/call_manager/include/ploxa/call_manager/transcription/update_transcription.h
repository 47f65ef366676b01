// Checks the transcription-admin right and sends "update-transcription".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Answered through the responder, like the start and stop events.
struct CallManagerEventUpdateTranscription {
  using Output = Outcome<Unit, common_utils::errors::TranscriptionError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateTranscription";

  // An absent list and an empty list are different values here, so a handler must not fold one
  // into the other.
  std::optional<std::vector<core_types::PeerId>> participants;
  // Not optional, so an event always carries some string here.
  std::string instance_id;

  static void on_handle(CallManagerEventUpdateTranscription event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(participants, instance_id)
};

}  // namespace ploxa::call_manager::events
