// Applies one participant's presence and the participant counts.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

// Wraps one server presence update for `on_handle`, which takes it by value, so a caller can move
// a large record in instead of copying it.
struct CallManagerEventSfuSigPresence {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSigPresence";

  ServerPresenceUpdate data;

  static Output on_handle(CallManagerEventSfuSigPresence event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName, {{"data", debug_text(data)}});
  }
};

}  // namespace ploxa::call_manager::events
