// Emits "dialin-connected".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Passes a connected dial-in call on to the host; only the session id is required, and the
// optional fields stay empty when the notice lacks them.
struct CallManagerEventSfuDialinConnected {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialinConnected";

  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::optional<std::string> display_name;
  std::optional<std::string> sip_from;
  std::optional<nlohmann::json> sip_headers;

  static Output on_handle(CallManagerEventSfuDialinConnected event, CallManagerState& state);
  // The caller's address and headers are redacted to keep them out of debug output.
  PLOXA_DEBUG_FIELDS(session_id, action_trace_id, display_name, redacted(sip_from),
                     redacted(sip_headers))
};

}  // namespace ploxa::call_manager::events
