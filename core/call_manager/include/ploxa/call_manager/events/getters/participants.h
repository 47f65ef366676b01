// Answers every participant, the local one included.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

// A request without fields: on_handle gets only the event and the call state, and its return value
// is the answer, so nothing is left for a later event.
struct CallManagerEventGetterParticipants {
  using Output = core_types::participant::CallParticipants;
  static constexpr std::string_view kName = "CallManagerEventGetterParticipants";

  static Output on_handle(CallManagerEventGetterParticipants event, CallManagerState& state);
  std::string debug_string() const { return std::string(kName); }
};

}  // namespace ploxa::call_manager::events
