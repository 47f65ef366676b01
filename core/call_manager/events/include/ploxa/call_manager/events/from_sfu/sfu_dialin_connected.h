// Emits "dialin-connected".
#pragma once

#include "ploxa/call_manager/event_types.h"
#include "ploxa/common_utils/log/redact.h"

namespace ploxa::call_manager::events {

// Carries one connected dial-in session to `on_handle`, which takes the event by value together
// with the call state. Its log text goes through `record_debug_text`; the caller and the SIP
// headers pass through `redact_secret` first, while "Some(...)" or "None" still shows whether each
// was present.
struct CallManagerEventSfuDialinConnected {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialinConnected";

  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::optional<std::string> display_name;
  std::optional<std::string> sip_from;
  std::optional<nlohmann::json> sip_headers;

  static Output on_handle(CallManagerEventSfuDialinConnected event, CallManagerState& state);
  std::string debug_string() const {
    // The headers are dumped to one JSON string before redaction, so `redact_secret` gets them as
    // a whole.
    return record_debug_text(
        kName, {{"session_id", debug_text(session_id)},
                {"action_trace_id", debug_text(action_trace_id)},
                {"display_name", debug_text(display_name)},
                {"sip_from",
                 sip_from ? "Some(" + common_utils::log::redact_secret(*sip_from) + ")" : "None"},
                {"sip_headers",
                 sip_headers ? "Some(" + common_utils::log::redact_secret(sip_headers->dump()) + ")"
                             : "None"}});
  }
};

}  // namespace ploxa::call_manager::events
