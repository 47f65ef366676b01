// Applies one participant's presence and the participant counts.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSigPresence {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSigPresence";

  ServerPresenceUpdate data;

  static Output on_handle(CallManagerEventSfuSigPresence event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(data)
};

}  // namespace ploxa::call_manager::events
