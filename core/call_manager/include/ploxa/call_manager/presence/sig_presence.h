// Applies one participant's presence and the participant counts; nothing once a leave has
// begun since it was posted, or while the call is leaving or left.
#pragma once

#include "ploxa/call_manager/actor/call_stamp.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSigPresence {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSigPresence";

  ServerPresenceUpdate data;
  CallStamp posted_in;

  static Output on_handle(CallManagerEventSfuSigPresence event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(data)
};

}  // namespace ploxa::call_manager::events
