/*
 * Builds the node tree that readers work on, converts it to and from nlohmann values, and creates
 * the errors a `Cursor` reports. `from_json` turns a parsed value into nodes, and `to_json` and
 * `to_ordered_json` go the other way through one shared template. The cursor's error builders all
 * end in `custom_at`, where the read mode decides which position, if any, the error carries.
 */
#include "ploxa/wire_json/node.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ploxa::wire_json {

namespace {

// Shortest digits that read back to the same double, laid out without an exponent (1e20 is
// 100000000000000000000, 2^64 is 18446744073709552000), with ".0" added to whole numbers:
// how "floating point `1.0`" is written in error texts.
std::string float_text(double v) {
  // NaN and the infinities must leave here, because their text has no exponent for the parsing
  // below to find.
  if (v != v) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view sci(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    // Dropping the point leaves bare digits. 12.5 prints as `1.25e+01`, giving digits "125" and
    // exponent 1, hence `point` 2 and the text "12.5".
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // `std::from_chars` rejects a leading '+', so it is stepped over, while a '-' is left for it to
  // read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // The value is 0.<digits> times 10^point.
  int point = exponent + 1;
  int n = static_cast<int>(digits.size());
  if (digits == "0") {
    out += "0";
  } else if (point <= 0) {
    // 0.05 is `5e-02`: `point` is -1, so one zero goes between "0." and the digit 5.
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= n) {
    // 2500 has digits "25" and `point` 4, so two zeros are appended; the ".0" comes at the end.
    out += digits + std::string(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

Node Node::boolean(bool v) {
  Node n;
  n.kind_ = Kind::Bool;
  n.bool_ = v;
  return n;
}

Node Node::unsigned_integer(std::uint64_t v) {
  Node n;
  n.kind_ = Kind::UInt;
  n.uint_ = v;
  return n;
}

Node Node::integer(std::int64_t v) {
  // Keeps one form per number: Int nodes are always negative and UInt holds the rest. The integer
  // readers in codec.cpp rely on this when they check ranges.
  if (v >= 0) return unsigned_integer(static_cast<std::uint64_t>(v));
  Node n;
  n.kind_ = Kind::Int;
  n.int_ = v;
  return n;
}

Node Node::floating(double v) {
  Node n;
  n.kind_ = Kind::Float;
  n.float_ = v;
  return n;
}

Node Node::string(std::string v) {
  Node n;
  n.kind_ = Kind::String;
  n.string_ = std::move(v);
  return n;
}

Node Node::array(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::Array;
  n.items_ = std::move(items);
  return n;
}

// `keys` and `values` are parallel: entry i of one belongs to entry i of the other, so both need
// the same length. Repeated keys are kept as separate entries.
Node Node::object(std::vector<std::string> keys, std::vector<Node> values,
                  std::vector<Pos> key_ends) {
  Node n;
  n.kind_ = Kind::Object;
  n.keys_ = std::move(keys);
  n.items_ = std::move(values);
  n.key_ends_ = std::move(key_ends);
  return n;
}

// Gives the "found" half of an error text. Strings are quoted through `debug_quote`, so control
// characters in the input do not reach the message raw.
std::string Node::unexpected() const {
  switch (kind_) {
    case Kind::Null:
      return "unit value";
    case Kind::Bool:
      return bool_ ? "boolean `true`" : "boolean `false`";
    case Kind::UInt:
      return fmt::format("integer `{}`", uint_);
    case Kind::Int:
      return fmt::format("integer `{}`", int_);
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(float_));
    case Kind::String:
      return "string " + debug_quote(string_);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

namespace {

template <class J>
J convert(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::Null:
      return nullptr;
    case Node::Kind::Bool:
      return n.as_bool();
    case Node::Kind::UInt:
      return n.as_uint();
    case Node::Kind::Int:
      return n.as_int();
    case Node::Kind::Float:
      return n.as_float();
    case Node::Kind::String:
      return n.as_string();
    case Node::Kind::Array: {
      J out = J::array();
      for (const Node& item : n.items()) out.push_back(convert<J>(item));
      return out;
    }
    case Node::Kind::Object: {
      J out = J::object();
      // Assigning through `operator[]` makes the last of a repeated key win. In ordered output the
      // key keeps its first place: a:1, b:2, a:3 becomes a:3, b:2.
      for (std::size_t i = 0; i < n.size(); ++i) out[n.keys()[i]] = convert<J>(n.items()[i]);
      return out;
    }
  }
  return nullptr;
}

// `depth` counts the containers around `v`, starting at 0 for the root. The first failure in a
// child is returned at once and ends the whole conversion.
Result<Node> convert_from(const nlohmann::json& v, int depth) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return Node::null();
    case T::boolean:
      return Node::boolean(v.get<bool>());
    case T::number_unsigned:
      return Node::unsigned_integer(v.get<std::uint64_t>());
    case T::number_integer:
      // A non-negative value stored as signed, such as one built from a C++ `int`, becomes UInt
      // here and so reads like the same number parsed from text.
      return Node::integer(v.get<std::int64_t>());
    case T::number_float:
      return Node::floating(v.get<double>());
    case T::string:
      return Node::string(v.get_ref<const std::string&>());
    case T::binary:
    case T::array: {
      // Checked before any child is visited, which bounds the recursion. A `kMaxDepth` of 4 would
      // admit three nested containers and refuse the fourth; scalars are not limited themselves.
      if (depth + 1 >= kMaxDepth) return Error::data("recursion limit exceeded");
      std::vector<Node> items;
      if (v.is_binary()) {
        // Binary data has no JSON form, so it is read as an array of integers, one per byte.
        for (std::uint8_t b : v.get_binary()) items.push_back(Node::unsigned_integer(b));
        return Node::array(std::move(items));
      }
      items.reserve(v.size());
      for (const auto& item : v) {
        Result<Node> n = convert_from(item, depth + 1);
        if (!n) return n;
        items.push_back(std::move(n).value());
      }
      return Node::array(std::move(items));
    }
    case T::object: {
      if (depth + 1 >= kMaxDepth) return Error::data("recursion limit exceeded");
      std::vector<std::string> keys;
      std::vector<Node> values;
      keys.reserve(v.size());
      values.reserve(v.size());
      for (const auto& [key, item] : v.items()) {
        Result<Node> n = convert_from(item, depth + 1);
        if (!n) return n;
        keys.push_back(key);
        values.push_back(std::move(n).value());
      }
      // No key positions are passed, as a parsed value no longer knows where its keys stood in the
      // text.
      return Node::object(std::move(keys), std::move(values));
    }
  }
  return Node::null();
}

}  // namespace

nlohmann::json Node::to_json() const {
  return convert<nlohmann::json>(*this);
}
nlohmann::ordered_json Node::to_ordered_json() const {
  return convert<nlohmann::ordered_json>(*this);
}

Result<Node> from_json(const nlohmann::json& value) {
  return convert_from(value, 0);
}

// Goes through the node tree, so a repeated key is not an error here: the conversion keeps its
// last value.
Result<nlohmann::json> parse_json(std::string_view text) {
  Result<Node> node = parse(text);
  if (!node) return std::move(node).error();
  return node->to_json();
}

namespace {

Error at(std::string message, Pos pos) {
  return {ErrorCategory::Data, std::move(message), pos.line, pos.column};
}

}  // namespace

Error Cursor::custom_at(std::string message, Pos pos) const {
  switch (mode_) {
    case ReadMode::Text:
      return at(std::move(message), pos);
    case ReadMode::Buffered:
      // Content held whole reports the end of the anchor and ignores `pos`. `from_node` passes the
      // root as anchor, so a fault deep inside is placed at the end of the entire value.
      return at(std::move(message), anchor_ ? anchor_->end() : Pos{});
    case ReadMode::Value:
      break;
  }
  // A value that did not come from text has no position to give, so `pos` is dropped.
  return Error::data(std::move(message));
}

Error Cursor::custom(std::string message) const {
  return custom_at(std::move(message), node_->end());
}

Error Cursor::invalid_type(std::string_view expected) const {
  // A container found where a scalar was expected is reported before it is entered.
  Pos pos = node_->end();
  // Scalars are reported at their end, containers one column before their recorded begin: a begin
  // at column 5 gives column 4. This matters only in Text mode, as the other modes ignore `pos`.
  if (node_->is_array() || node_->is_object())
    pos = {node_->begin().line, node_->begin().column - 1};
  return custom_at(fmt::format("invalid type: {}, expected {}", node_->unexpected(), expected),
                   pos);
}

// Describes the node itself as the unexpected part; the overload below lets the caller word that
// part instead.
Error Cursor::invalid_value(std::string_view expected) const {
  return invalid_value(node_->unexpected(), expected);
}

Error Cursor::invalid_value(std::string_view unexpected, std::string_view expected) const {
  return custom(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

Error Cursor::invalid_length(std::size_t length, std::string_view expected) const {
  return custom(fmt::format("invalid length {}, expected {}", length, expected));
}

}  // namespace ploxa::wire_json
