/*
 * Decodes JSON fields whose wire form differs from the C++ type, such as UUID text, mute letters,
 * millisecond times and comma-separated lists. Each reader takes a Cursor and an output and
 * returns a Status; errors raised here leave the output as it was. Some adapters let a lenient
 * reader decode first and then adjust a value that is present.
 */
#include "ploxa/core_types/wire_adapters.h"

#include <nlohmann/json.hpp>

#include "ploxa/lenient_json/lenient_json.h"

namespace ploxa::core_types::codec {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// An integer node as a signed 64-bit value, if it fits.
std::optional<std::int64_t> as_i64(const Node& node) {
  if (node.kind() == Node::Kind::Int) return node.as_int();
  // An unsigned node is accepted up to the signed maximum; 18446744073709551615 yields no value
  // instead of wrapping to -1.
  if (node.kind() == Node::Kind::UInt && node.as_uint() <= static_cast<std::uint64_t>(kI64Max)) {
    return static_cast<std::int64_t>(node.as_uint());
  }
  return std::nullopt;
}

}  // namespace

Status read_uuid(Cursor c, Uuid& out) {
  if (!c.node().is_string()) return c.invalid_type("a formatted UUID string");
  auto parsed = Uuid::parse(c.node().as_string());
  if (!parsed) return c.custom("UUID parsing failed: " + parsed.error().message);
  out = *parsed;
  return {};
}

Status MuteStateCodec::read(Cursor c, presence::MuteState& out) {
  if (!c.node().is_string()) {
    return c.invalid_type("a string with one or more of: N, U, R, I, O, B, D");
  }
  // Past the type check there is no failure path, so the content of the string can't cause a read
  // error here.
  out = presence::MuteState::from_wire(c.node().as_string());
  return {};
}

// Accepts a boolean or a millisecond count. The two integer failures have different messages: one
// for a number that doesn't fit 64 signed bits, one for a number outside the DateTime range.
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
  // Other kinds are quoted as compact JSON, so the string "123" shows up in the message with its
  // quotes.
  return c.invalid_value(compact_text(node), "false or timestamp");
}

// Stricter than JoinedAtCodec: a boolean is a type error here. An integer that is too large is a
// value error instead.
Status MillisCodec::read(Cursor c, DateTime& out) {
  const Node& node = c.node();
  if (!node.is_integer()) return c.invalid_type("i64");
  const auto millis = as_i64(node);
  if (!millis) return c.invalid_value("i64");
  const auto time = DateTime::from_unix_millis(*millis);
  if (!time) return c.invalid_value("an in-range value");
  out = *time;
  return {};
}

// The lenient readers are the shared ones; these wrappers give them the shape the field
// adapters here take.
Status lenient_u32(Cursor c, std::uint32_t& out) {
  return lenient_json::U32::read(c, out);
}
Status lenient_i32(Cursor c, std::int32_t& out) {
  return lenient_json::Timestamp::read(c, out);
}
Status lenient_i64(Cursor c, std::int64_t& out) {
  return lenient_json::TimestampI64::read(c, out);
}
Status lenient_bool(Cursor c, bool& out) {
  return lenient_json::Bool::read(c, out);
}
Status lenient_string(Cursor c, std::string& out) {
  return lenient_json::String::read(c, out);
}

Status EjectAfterAdapter::read(Cursor c, std::optional<std::int32_t>& out) {
  Status s = OptionalWith::read(c, out);
  // Zero and negative counts are turned into an absent value: 0 and -5 are dropped, 30 is kept.
  if (s && out && *out <= 0) out.reset();
  return s;
}

Status NegatedBoolAdapter::read(Cursor c, std::optional<bool>& out) {
  Status s = LenientBool::read(c, out);
  // Only a present value is flipped; an absent one stays absent and doesn't become true.
  if (s && out) out = !*out;
  return s;
}

// Null clears the output, a string is taken without quotes, and an array or object becomes its
// compact JSON text. Numbers and booleans are refused.
Status ToStringAdapter::read(Cursor c, std::optional<std::string>& out) {
  const Node& node = c.node();
  if (node.is_null()) {
    out.reset();
  } else if (node.is_string()) {
    out = node.as_string();
  } else if (node.is_array() || node.is_object()) {
    out = compact_text(node);
  } else {
    return c.custom("Unexpected value type");
  }
  return {};
}

Status StunListAdapter::read(Cursor c, std::vector<std::string>& out) {
  std::string text;
  if (Status s = wire_json::read(c, text); !s) return s;
  std::vector<std::string> list;
  std::size_t start = 0;
  // Empty pieces are skipped: "a,,b" gives "a" and "b", and an empty text gives an empty list. A
  // missing comma is clamped to the text size, so the last piece is taken and `start` then moves
  // past the end, which stops the loop.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) list.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  out = std::move(list);
  return {};
}

// The text is on one line and keeps non-ASCII characters. Invalid UTF-8 is replaced, since the
// default handler of nlohmann::json would throw, and this text also goes into error messages.
std::string compact_text(const Node& node) {
  return node.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ploxa::core_types::codec
