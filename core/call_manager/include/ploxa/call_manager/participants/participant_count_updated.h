// Stores new participant counts and emits "participant-counts-updated" when they changed.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuParticipantCountUpdated {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuParticipantCountUpdated";

  ParticipantCounts data;

  static Output on_handle(CallManagerEventSfuParticipantCountUpdated event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(data)
};

}  // namespace ploxa::call_manager::events
