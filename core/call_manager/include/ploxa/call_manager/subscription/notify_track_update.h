// Updates the participant from a subscription change.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Carries one track change back onto the loop, since the consumer actions get their answer later
// and post it as this event; the handler returns no error.
struct CallManagerEventNotifyTrackUpdate {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventNotifyTrackUpdate";

  core_types::participant::TrackUpdate update;

  static Output on_handle(CallManagerEventNotifyTrackUpdate event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(update)
};

}  // namespace ploxa::call_manager::events
