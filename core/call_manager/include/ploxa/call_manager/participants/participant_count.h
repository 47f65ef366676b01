// Answers the participant counts.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// A read answered directly by on_handle's return value; the counts come back by value, so the
// caller holds a snapshot that later updates don't change.
struct CallManagerEventGetterParticipantCount {
  using Output = ParticipantCounts;
  static constexpr std::string_view kName = "CallManagerEventGetterParticipantCount";

  static Output on_handle(CallManagerEventGetterParticipantCount event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
