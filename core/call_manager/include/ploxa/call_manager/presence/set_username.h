// Sets the user name in a copy of the local presence and applies it as the new local presence.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventPresenceSetUsername {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventPresenceSetUsername";

  std::optional<std::string> username;  // absent: the participant has no name

  static Output on_handle(CallManagerEventPresenceSetUsername event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(username)
};

}  // namespace ploxa::call_manager::events
