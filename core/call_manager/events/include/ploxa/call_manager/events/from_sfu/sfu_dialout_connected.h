// Emits "dialout-connected".
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

// Hands a connected dial-out session to `on_handle` along with the call state. The trace id is
// optional, so a handler must cope with its absence; both fields go into the log text through
// `debug_text`.
struct CallManagerEventSfuDialoutConnected {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialoutConnected";

  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;

  static Output on_handle(CallManagerEventSfuDialoutConnected event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName, {{"session_id", debug_text(session_id)},
                                     {"action_trace_id", debug_text(action_trace_id)}});
  }
};

}  // namespace ploxa::call_manager::events
