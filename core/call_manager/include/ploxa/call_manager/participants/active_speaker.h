// Answers the active speaker as a participant, or none.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetterActiveSpeaker {
  using Output = std::optional<core_types::participant::Participant>;
  static constexpr std::string_view kName = "CallManagerEventGetterActiveSpeaker";

  static Output on_handle(CallManagerEventGetterActiveSpeaker event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
