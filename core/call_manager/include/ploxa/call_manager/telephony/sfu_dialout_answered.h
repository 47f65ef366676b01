// Emits "dialout-answered".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Tells the host that one dial-out was answered; session_id is the same kind of id that
// CallManagerEventStartDialout gives its caller on success.
struct CallManagerEventSfuDialoutAnswered {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialoutAnswered";

  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;

  static Output on_handle(CallManagerEventSfuDialoutAnswered event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(session_id, action_trace_id)
};

}  // namespace ploxa::call_manager::events
