// Stores new participant counts and emits "participant-counts-updated" when they changed.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuParticipantCountUpdated {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuParticipantCountUpdated";

  ParticipantCounts data;

  static Output on_handle(CallManagerEventSfuParticipantCountUpdated event,
                          CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName, {{"data", debug_text(data)}});
  }
};

}  // namespace ploxa::call_manager::events
