// Emits "dialin-stopped".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Closes what CallManagerEventSfuDialinConnected opened, matched by session_id; it repeats the SIP
// details but not the display name, and debug output redacts the former.
struct CallManagerEventSfuDialinStopped {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialinStopped";

  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::optional<std::string> sip_from;
  std::optional<nlohmann::json> sip_headers;

  static Output on_handle(CallManagerEventSfuDialinStopped event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(session_id, action_trace_id, redacted(sip_from), redacted(sip_headers))
};

}  // namespace ploxa::call_manager::events
