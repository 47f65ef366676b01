// Diagnostic forms of the SFU records, derived from their descriptions: the record's name and
// its fields in declaration order under snake_case names (`routerRtpCapabilities` prints as
// `router_rtp_capabilities`), absent optional members as None, present ones as Some(...).
// Texts are quoted, numbers and flags plain, nested records and raw JSON in the kit's JSON
// notation (`Object {"a": Number(1)}`).
//
// A record may name fields its own way and hide secrets through `debug_rules(Tag<T>)`, found
// next to its description: `renames` maps a wire key to a field name, `redactions` names the
// keys whose texts pass through the log redaction helpers first. For log lines only.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::messages {

enum class Redaction : std::uint8_t {
  Token,      // a token's first characters only
  Secret,     // "<redacted>": phone numbers, SIP URIs; inside a JSON object or array, only
              // the "password" and "credential" members, at any depth
  StreamUrl,  // an RTMP URL without its stream key (a text or a list of texts)
};

struct DebugRules {
  std::span<const std::pair<std::string_view, std::string_view>> renames;
  std::span<const std::pair<std::string_view, Redaction>> redactions;
};

// "variant RoomStateUpdateMsg::StopCloudRecording" and "StopCloudRecording" both print as
// StopCloudRecording.
std::string_view debug_name(std::string_view record_name);
// "routerRtpCapabilities" -> "router_rtp_capabilities".
std::string snake_case(std::string_view key);
// A written JSON value in diagnostic form: "x" quoted, 5, true, [..], Object {..}.
std::string debug_value(const nlohmann::json& value);
// The redaction applied to a written value.
nlohmann::json redact(const nlohmann::json& value, Redaction how);

std::string debug_record(const wire_json::RecordInfo& info, const void* record,
                         const DebugRules& rules);

namespace detail {
template <class T>
concept HasDebugRules = requires {
  debug_rules(wire_json::Tag<T>{});
};
}  // namespace detail

// The diagnostic form of any described record of this library.
template <class T>
requires requires {
  wire_record(wire_json::Tag<T>{});
}
std::string debug_string(const T& value) {
  static constexpr auto kRecord = wire_record(wire_json::Tag<T>{});
  DebugRules rules;
  if constexpr (detail::HasDebugRules<T>) rules = debug_rules(wire_json::Tag<T>{});
  return debug_record(kRecord.info(), &value, rules);
}

}  // namespace ploxa::soup::messages
