// The dial-in, dial-out and DTMF pushes pass straight to the host: one log line, one event.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events::from_sfu::dial {

// {"action": action, "sessionId": id, "actionTraceId": trace (left out when absent)}.
inline nlohmann::json session_body(std::string_view action, const core_types::PeerId& session_id,
                                   const std::optional<std::string>& action_trace_id) {
  nlohmann::json body = {{"action", action}, {"sessionId", session_id.to_string()}};
  if (action_trace_id) body["actionTraceId"] = *action_trace_id;
  return body;
}

inline void put_optional(nlohmann::json& body, const char* key,
                         const std::optional<std::string>& value) {
  if (value) body[key] = *value;
}

inline void put_optional(nlohmann::json& body, const char* key,
                         const std::optional<nlohmann::json>& value) {
  if (value) body[key] = *value;
}

}  // namespace ploxa::call_manager::events::from_sfu::dial
