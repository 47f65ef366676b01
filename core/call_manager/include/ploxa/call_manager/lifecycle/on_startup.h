// Resolves the stored subscription profiles and enters the local participant from the local
// presence.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventOnStartup {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventOnStartup";

  static Output on_handle(CallManagerEventOnStartup event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
