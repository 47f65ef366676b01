// Answers the local participant's id.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Answered by return value when the event is handled. A leave gives the local participant a new
// id, so an id kept from before it is out of date.
struct CallManagerEventGetLocalPeerId {
  using Output = core_types::PeerId;
  static constexpr std::string_view kName = "CallManagerEventGetLocalPeerId";

  static Output on_handle(CallManagerEventGetLocalPeerId event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
