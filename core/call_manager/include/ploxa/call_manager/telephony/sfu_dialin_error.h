// Emits "dialin-error".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Reports a failure of one dial-in session to the host; session_id ties it to the call, while
// action_trace_id may be absent and must be checked before use.
struct CallManagerEventSfuDialinError {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialinError";

  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::string message;

  static Output on_handle(CallManagerEventSfuDialinError event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(session_id, action_trace_id, message)
};

}  // namespace ploxa::call_manager::events
