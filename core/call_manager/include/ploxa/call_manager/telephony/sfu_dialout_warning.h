// Emits "dialout-warning".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Has the fields of the dial-in error event but reports a warning on a dial-out session, so
// receiving it does not by itself mean the call ended.
struct CallManagerEventSfuDialoutWarning {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialoutWarning";

  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::string message;

  static Output on_handle(CallManagerEventSfuDialoutWarning event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(session_id, action_trace_id, message)
};

}  // namespace ploxa::call_manager::events
