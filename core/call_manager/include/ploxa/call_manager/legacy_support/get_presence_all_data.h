// Answers a copy of the local presence.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetPresenceAllData {
  using Output = core_types::presence::PresenceData;
  static constexpr std::string_view kName = "CallManagerEventGetPresenceAllData";

  static Output on_handle(CallManagerEventGetPresenceAllData event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
