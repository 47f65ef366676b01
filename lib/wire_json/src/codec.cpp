/*
 * Reads one node into a plain C++ value: bool, string, integer, double or a whole JSON value. Each
 * scalar reader checks the node's kind first and assigns `out` only on success, so a failed read
 * leaves the caller's initial value in place. Failures are built by the cursor, which words them
 * and picks their position.
 */
#include "ploxa/wire_json/codec.h"

namespace ploxa::wire_json {

Status read_bool(Cursor c, bool& out) {
  if (!c.node().is_bool()) return c.invalid_type("a boolean");
  out = c.node().as_bool();
  return {};
}

Status read_string(Cursor c, std::string& out) {
  if (!c.node().is_string()) return c.invalid_type("a string");
  out = c.node().as_string();
  return {};
}

// Integers out of range are invalid values, never wrapped; other kinds are invalid types.
Status read_unsigned(Cursor c, std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const Node& n = c.node();
  if (n.kind() == Node::Kind::UInt) {
    if (n.as_uint() > max) return c.invalid_value(expected);
    out = n.as_uint();
    return {};
  }
  // `Node::integer` stores non-negative numbers as UInt, so an Int here is negative: the right
  // type but out of range for any unsigned target.
  if (n.kind() == Node::Kind::Int) return c.invalid_value(expected);
  return c.invalid_type(expected);
}

Status read_signed(Cursor c, std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view expected) {
  const Node& n = c.node();
  if (n.kind() == Node::Kind::UInt) {
    // The cast needs `max` to be non-negative. With `max` 127, 200 fails here while 127 passes,
    // and the cast back to signed cannot overflow.
    if (n.as_uint() > static_cast<std::uint64_t>(max)) return c.invalid_value(expected);
    out = static_cast<std::int64_t>(n.as_uint());
    return {};
  }
  if (n.kind() == Node::Kind::Int) {
    // Only the lower bound is checked, since Int nodes are negative and so lie below any
    // non-negative `max`.
    if (n.as_int() < min) return c.invalid_value(expected);
    out = n.as_int();
    return {};
  }
  return c.invalid_type(expected);
}

Status read_float(Cursor c, double& out, std::string_view expected) {
  const Node& n = c.node();
  switch (n.kind()) {
    case Node::Kind::UInt:
      // Integers are accepted for floating fields; beyond 2^53 the conversion may round.
      out = static_cast<double>(n.as_uint());
      return {};
    case Node::Kind::Int:
      out = static_cast<double>(n.as_int());
      return {};
    case Node::Kind::Float:
      out = n.as_float();
      return {};
    default:
      return c.invalid_type(expected);
  }
}

Status Codec<nlohmann::json>::read(Cursor c, nlohmann::json& out) {
  out = c.node().to_json();
  return {};
}

}  // namespace ploxa::wire_json
