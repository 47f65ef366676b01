#include "ploxa/lenient_json/lenient_json.h"

#include <limits>
#include <optional>

namespace ploxa::lenient_json {
namespace {

using wire_json::Node;

constexpr std::string_view kIntegerText = "an integer, or a string containing an integer";

// Decimal text: one leading '+' (or '-' when signed), then digits only; nullopt on any
// other form and on overflow of [min, max].
std::optional<std::int64_t> parse_decimal(std::string_view text, bool allow_minus, std::int64_t min,
                                          std::int64_t max) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so the minimum of int64 fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

// The integer readers share one shape; only the range and the texts differ.
struct IntegerRule {
  std::int64_t min;
  std::int64_t max;
  std::string_view number_expected;  // an integer number out of range
  std::string_view string_expected;  // a string that is not a valid integer
};

Result<std::int64_t> read_integer(Cursor c, const IntegerRule& rule) {
  const Node& n = c.node();
  switch (n.kind()) {
    case Node::Kind::UInt:
      if (n.as_uint() > static_cast<std::uint64_t>(rule.max)) {
        return c.invalid_type(rule.number_expected);
      }
      return static_cast<std::int64_t>(n.as_uint());
    case Node::Kind::Int:
      if (rule.min == 0) return c.invalid_type(kIntegerText);
      if (n.as_int() < rule.min) return c.invalid_type(rule.number_expected);
      return n.as_int();
    case Node::Kind::String: {
      auto v = parse_decimal(n.as_string(), rule.min < 0, rule.min, rule.max);
      if (!v) return c.invalid_value(rule.string_expected);
      return *v;
    }
    default:
      return c.invalid_type(kIntegerText);
  }
}

}  // namespace

Result<std::uint32_t> u32(Cursor c) {
  static constexpr IntegerRule kRule{0, std::numeric_limits<std::uint32_t>::max(),
                                     "a unsigned 32-bit integer",
                                     "a string containing a valid unsigned int32"};
  Result<std::int64_t> v = read_integer(c, kRule);
  if (!v) return std::move(v).error();
  return static_cast<std::uint32_t>(*v);
}

Result<std::int32_t> timestamp(Cursor c) {
  static constexpr IntegerRule kRule{
      std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
      "a signed 32-bit integer", "a string containing a valid int32"};
  Result<std::int64_t> v = read_integer(c, kRule);
  if (!v) return std::move(v).error();
  return static_cast<std::int32_t>(*v);
}

Result<std::int64_t> timestamp_i64(Cursor c) {
  static constexpr IntegerRule kRule{
      std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
      "a signed 64-bit integer", "a string containing a valid int64"};
  return read_integer(c, kRule);
}

Result<bool> boolean(Cursor c) {
  const Node& n = c.node();
  if (n.is_bool()) return n.as_bool();
  if (n.is_string()) {
    const std::string& s = n.as_string();
    if (s == "1" || s == "true") return true;
    if (s == "0" || s == "false") return false;
    return c.invalid_value("a string with '0' or '1'");
  }
  return c.invalid_type("a boolean, or a boolean-y string ('0' or '1')");
}

Result<std::string> string(Cursor c) {
  const Node& n = c.node();
  switch (n.kind()) {
    case Node::Kind::String:
      return n.as_string();
    case Node::Kind::UInt:
      return std::to_string(n.as_uint());
    case Node::Kind::Int:
      return std::to_string(n.as_int());
    default:
      return c.invalid_type("a string or an integer");
  }
}

}  // namespace ploxa::lenient_json
