/*
 * Builds the debug text of a wire record from its field table, so record types need no printing
 * code of their own. `debug_record` lets each field write itself as JSON, masks the result where a
 * rule names its key, and then turns it into text with `debug_value`. That order matters: once a
 * value has become text, `redact` could no longer tell strings, arrays and nulls apart.
 */
#include "ploxa/soup/messages/debug.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/wire_json/debug_json.h"

namespace ploxa::soup::messages {

namespace log = common_utils::log;

// Keeps what follows the last colon: "variant RoomStateUpdateMsg::StopTranscription" gives
// "StopTranscription", and a name without a colon comes back whole. The result is a view into the
// argument and must not outlive its text.
std::string_view debug_name(std::string_view record_name) {
  std::size_t colon = record_name.rfind(':');
  if (colon != std::string_view::npos) return record_name.substr(colon + 1);
  return record_name;
}

// "instanceId" becomes "instance_id" and "cam-video" becomes "cam_video". A capital starts a new
// word unless it comes first, so a run of them is split letter by letter: "peerID" gives
// "peer_i_d".
std::string snake_case(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (char ch : key) {
    // The cast is needed because `std::isupper` is undefined for a negative `char`, which a
    // non-ASCII byte can be.
    if (std::isupper(static_cast<unsigned char>(ch))) {
      if (!out.empty()) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    } else if (ch == '-') {
      out += '_';
    } else {
      out += ch;
    }
  }
  return out;
}

std::string debug_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return common_utils::errors::debug_quote(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return value.dump();
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_value(value[i]);
      }
      return out + "]";
    }
    // Objects and null are among the kinds that end up here.
    default:
      return wire_json::debug_json(value);
  }
}

// Arrays keep their length and are masked element by element. Objects are walked member by member
// under `Secret`; under the other rules the whole object is replaced.
nlohmann::json redact(const nlohmann::json& value, Redaction how) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(redact(item, how));
    return out;
  }
  if (value.is_object() && how == Redaction::Secret) {
    // Only the secrets inside: ICE passwords and TURN credentials, at any depth.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
      bool secret = key == "password" || key == "credential";
      out[key] = secret ? redact(item, how) : (item.is_structured() ? redact(item, how) : item);
    }
    return out;
  }
  if (value.is_array() && how == Redaction::Secret) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(item.is_structured() ? redact(item, how) : item);
    return out;
  }
  // Numbers and booleans become the fixed text, since the maskers below take strings. Null stays
  // null, so a missing value still shows as missing.
  if (!value.is_string()) return value.is_null() ? value : nlohmann::json("<redacted>");
  const auto& text = value.get_ref<const std::string&>();
  switch (how) {
    case Redaction::Token:
      return log::redact_token(text);
    case Redaction::Secret:
      return log::redact_secret(text);
    case Redaction::StreamUrl:
      return log::redact_stream_url(text);
  }
  return log::redact_secret(text);
}

// `record` must point to the type `info` describes: the field functions receive it untyped and
// cannot check.
std::string debug_record(const wire_json::RecordInfo& info, const void* record,
                         const DebugRules& rules) {
  common_utils::errors::DebugStruct out(debug_name(info.name));
  for (std::size_t i = 0; i < info.count; ++i) {
    const wire_json::FieldInfo& f = info.fields[i];
    std::string name;
    // Rules are matched on the wire key, not on the printed name. If several renames match, the
    // last one wins; an empty one falls back to `snake_case`.
    for (const auto& [key, renamed] : rules.renames) {
      if (key == f.key) name = renamed;
    }
    if (name.empty()) name = snake_case(f.key);
    // A required field has no `is_none` function, so the pointer is tested before the call.
    const bool optional = f.is_none != nullptr;
    if (optional && f.is_none(record)) {
      out.field(name, "None");
      continue;
    }
    nlohmann::json written;
    f.write(record, written);
    for (const auto& [key, how] : rules.redactions) {
      if (key == f.key) written = redact(written, how);
    }
    std::string shown = debug_value(written);
    // An optional "maxBitrate" of 500 prints as `max_bitrate` with `Some(500)`; a required one
    // would print the bare 500.
    out.field(name, optional ? "Some(" + shown + ")" : shown);
  }
  return out.finish();
}

}  // namespace ploxa::soup::messages
