// Records the active speaker and emits "active-speaker-changed".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Handled in one synchronous step without an answer to the poster.
struct CallManagerEventSfuSoupActiveSpeakerChanged {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupActiveSpeakerChanged";

  // Empty when there is no active speaker. Only the id is carried;
  // CallManagerEventGetterActiveSpeaker answers with a whole participant.
  std::optional<core_types::PeerId> active_speaker;

  static Output on_handle(CallManagerEventSfuSoupActiveSpeakerChanged event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(active_speaker)
};

}  // namespace ploxa::call_manager::events
