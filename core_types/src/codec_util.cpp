/*
 * Turns single JSON nodes into typed values: ids, mute states, times and the scalars that may
 * arrive as text. A reader looks at the node's kind, converts, and either fills `out` or returns
 * an error built by the cursor, in which case `out` keeps its old value. The signed readers share
 * lenient_signed, which uses parse_decimal for text and as_i64 for integers; as_i64 also serves
 * the two time readers. lenient_u32 checks its range itself.
 */
#include "codec_util.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace ploxa::core_types::codec {
namespace {

constexpr std::string_view kLenientNumber = "an integer, or a string containing an integer";
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Decimal digits with one optional leading sign; "-" only when `allow_minus`.
template <class T>
bool parse_decimal(const std::string& text, bool allow_minus, T& out) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off first so that what remains must be digits alone: "+7" leaves "7", while
  // "-7" is refused when a minus isn't allowed, and so is "-0".
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    if (negative && !allow_minus) return false;
    digits.remove_prefix(1);
  }
  // Empty text and a lone sign end here.
  if (digits.empty()) return false;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return false;
  }
  // from_chars takes the minus sign itself, so hand it the signed text.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  // from_chars refuses a value that T can't hold, so "4294967296" fails for a 32-bit unsigned
  // target instead of wrapping.
  const auto result =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), out);
  return result.ec == std::errc() && result.ptr == signed_text.data() + signed_text.size();
}

// An integer node as a signed 64-bit value, if it fits.
std::optional<std::int64_t> as_i64(const Node& node) {
  if (node.kind() == Node::Kind::Int) return node.as_int();
  // An unsigned node above the signed maximum would turn negative in the cast, so it gives none.
  if (node.kind() == Node::Kind::UInt && node.as_uint() <= static_cast<std::uint64_t>(kI64Max)) {
    return static_cast<std::int64_t>(node.as_uint());
  }
  return std::nullopt;
}

template <class T>
Status lenient_signed(Cursor c, T& out, std::string_view range_text, std::string_view string_text) {
  const Node& node = c.node();
  if (node.is_string()) {
    if (!parse_decimal(node.as_string(), true, out)) return c.invalid_value(string_text);
    return {};
  }
  if (node.is_integer()) {
    const auto value = as_i64(node);
    // The bounds are checked on the 64-bit value before the cast: 2147483648 is refused for a
    // 32-bit target. For a 64-bit target just the missing value can fail.
    if (!value || *value < std::numeric_limits<T>::min() ||
        *value > std::numeric_limits<T>::max()) {
      return c.invalid_type(range_text);
    }
    out = static_cast<T>(*value);
    return {};
  }
  return c.invalid_type(kLenientNumber);
}

}  // namespace

Status read_uuid(Cursor c, Uuid& out) {
  if (!c.node().is_string()) return c.invalid_type("a formatted UUID string");
  auto parsed = Uuid::parse(c.node().as_string());
  if (auto* error = std::get_if<UuidParseError>(&parsed)) {
    return c.custom("UUID parsing failed: " + error->message);
  }
  out = std::get<Uuid>(parsed);
  return {};
}

Status MuteStateCodec::read(Cursor c, presence::MuteState& out) {
  if (!c.node().is_string()) {
    return c.invalid_type("a string with one or more of: N, U, R, I, O, B, D");
  }
  // from_wire ignores characters it doesn't know, so any string is accepted, the empty one too.
  out = presence::MuteState::from_wire(c.node().as_string());
  return {};
}

Status JoinedAtCodec::read(Cursor c, JoinedAt& out) {
  const Node& node = c.node();
  if (node.is_bool()) {
    out = JoinedAt::from_bool(node.as_bool());
    return {};
  }
  if (node.is_integer()) {
    const auto millis = as_i64(node);
    if (!millis) return c.invalid_value("false or timestamp");
    const auto time = DateTime::from_unix_millis(*millis);
    if (!time) return c.invalid_value("an in-range value");
    out = JoinedAt::at(*time);
    return {};
  }
  if (node.kind() == Node::Kind::Float) return c.invalid_value("false or timestamp");
  // Null, text, arrays and objects land here, and the error is given their compact JSON text.
  return c.invalid_value(compact_text(node), "false or timestamp");
}

Status MillisCodec::read(Cursor c, DateTime& out) {
  const Node& node = c.node();
  // Stricter than the lenient readers: a number in a string is refused.
  if (!node.is_integer()) return c.invalid_type("i64");
  const auto millis = as_i64(node);
  if (!millis) return c.invalid_value("i64");
  const auto time = DateTime::from_unix_millis(*millis);
  if (!time) return c.invalid_value("an in-range value");
  out = *time;
  return {};
}

Status lenient_u32(Cursor c, std::uint32_t& out) {
  const Node& node = c.node();
  if (node.is_string()) {
    if (!parse_decimal(node.as_string(), false, out)) {
      return c.invalid_value("a string containing a valid unsigned int32");
    }
    return {};
  }
  if (node.kind() == Node::Kind::UInt) {
    if (node.as_uint() > std::numeric_limits<std::uint32_t>::max()) {
      return c.invalid_type("a unsigned 32-bit integer");
    }
    out = static_cast<std::uint32_t>(node.as_uint());
    return {};
  }
  // A negative number is an Int node and so gets this general message, not the range one.
  return c.invalid_type(kLenientNumber);
}

Status lenient_i32(Cursor c, std::int32_t& out) {
  return lenient_signed(c, out, "a signed 32-bit integer", "a string containing a valid int32");
}

Status lenient_i64(Cursor c, std::int64_t& out) {
  return lenient_signed(c, out, "a signed 64-bit integer", "a string containing a valid int64");
}

Status lenient_bool(Cursor c, bool& out) {
  const Node& node = c.node();
  if (node.is_bool()) {
    out = node.as_bool();
    return {};
  }
  if (node.is_string()) {
    const auto& text = node.as_string();
    // Exact matches: "TRUE" or an empty text fail, and so does the plain number 1, which isn't a
    // string.
    if (text == "1" || text == "true") {
      out = true;
    } else if (text == "0" || text == "false") {
      out = false;
    } else {
      return c.invalid_value("a string with '0' or '1'");
    }
    return {};
  }
  return c.invalid_type("a boolean, or a boolean-y string ('0' or '1')");
}

Status lenient_string(Cursor c, std::string& out) {
  const Node& node = c.node();
  if (node.is_string()) {
    out = node.as_string();
  } else if (node.kind() == Node::Kind::UInt) {
    out = std::to_string(node.as_uint());
  } else if (node.kind() == Node::Kind::Int) {
    out = std::to_string(node.as_int());
  } else {
    return c.invalid_type("a string or an integer");
  }
  return {};
}

// Takes a variant either as its bare name or as an object with that name as its sole key and null
// as its value: "a" and {"a": null} both give "a".
Status read_variant_name(Cursor c, std::string& out) {
  const Node& node = c.node();
  if (node.is_string()) {
    out = node.as_string();
    return {};
  }
  if (node.is_object()) {
    if (node.size() != 1) return c.invalid_value("map with a single key");
    if (!node.items()[0].is_null()) return c.child(node.items()[0]).invalid_type("unit variant");
    out = node.keys()[0];
    return {};
  }
  return c.invalid_type("string or map");
}

std::string compact_text(const Node& node) {
  // An indent of -1 gives one line without spaces, and the replace handler puts a substitute
  // character for invalid UTF-8 where the default would throw.
  return node.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ploxa::core_types::codec
