// The kit's reading tree (`Node`) and the cursor that readers walk it with.
//
// A `Node` keeps what the readers need and nlohmann::json drops: every member of an object in
// text order, repeated keys included, the kind of each number (unsigned, negative, float) and,
// when parsed from text, where each value starts and ends. Readers never see text or
// nlohmann values directly: both are turned into nodes first (parse.cpp, node.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ploxa/wire_json/error.h"

namespace ploxa::wire_json {

// Where a value was read from. It changes a few error forms only:
// - Text: errors carry line and column; an array longer than a record fails with
//   "trailing characters".
// - Value (a parsed nlohmann::json): no position; too long: "fewer elements in array".
// - Buffered (content held while an enumeration picks its variant): errors take the position
//   of the buffered value's end when it came from text; too long: "N elements in sequence".
enum class ReadMode : std::uint8_t { Text, Value, Buffered };

struct Pos {
  std::uint32_t line = 0;  // 1-based; 0: no position
  std::uint32_t column = 0;
};

class Node {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

  Node() = default;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_integer() const { return kind_ == Kind::UInt || kind_ == Kind::Int; }
  bool is_number() const { return is_integer() || kind_ == Kind::Float; }

  bool as_bool() const { return bool_; }
  std::uint64_t as_uint() const { return uint_; }  // Kind::UInt
  std::int64_t as_int() const { return int_; }     // Kind::Int: always negative
  double as_float() const { return float_; }       // Kind::Float
  const std::string& as_string() const { return string_; }

  // Array elements, or object member values (keys in `keys()` at the same index).
  const std::vector<Node>& items() const { return items_; }
  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<Pos>& key_ends() const { return key_ends_; }
  std::size_t size() const { return items_.size(); }

  // Where the value starts and ends in the text (0 when not read from text).
  Pos begin() const { return begin_; }
  Pos end() const { return end_; }

  // How serde-style errors name this value: "unit value", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string unexpected() const;

  // Builders, used by the parser and by conversion from nlohmann::json.
  static Node null() { return Node(); }
  static Node boolean(bool v);
  static Node unsigned_integer(std::uint64_t v);
  static Node integer(std::int64_t v);  // normalised: non-negative values become UInt
  static Node floating(double v);
  static Node string(std::string v);
  static Node array(std::vector<Node> items);
  static Node object(std::vector<std::string> keys, std::vector<Node> values,
                     std::vector<Pos> key_ends = {});
  void set_span(Pos begin, Pos end) {
    begin_ = begin;
    end_ = end;
  }

  // Converts to nlohmann::json (a repeated key keeps its last value).
  nlohmann::json to_json() const;
  nlohmann::ordered_json to_ordered_json() const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  union {
    std::uint64_t uint_ = 0;
    std::int64_t int_;
    double float_;
  };
  std::string string_;
  std::vector<Node> items_;
  std::vector<std::string> keys_;
  std::vector<Pos> key_ends_;
  Pos begin_;
  Pos end_;
};

// Reads text into a node tree. Syntax errors use the usual texts ("expected value",
// "trailing characters", "EOF while parsing an object", "recursion limit exceeded", ...) with
// line and column. Nesting deeper than `kMaxDepth` arrays and objects fails.
inline constexpr int kMaxDepth = 128;
Result<Node> parse(std::string_view text);

// Parses as far as the text allows. On a syntax error `root` keeps what was read before it
// (containers cut short end at the error), so a reader can still report a data error that
// comes earlier in the text, as a reader that walks the text would meet it first.
struct PartialParse {
  Node root;
  bool has_root = false;
  std::optional<Error> error;
};
PartialParse parse_partial(std::string_view text);
// Whether error `a` lies before error `b` in the text.
bool comes_before(const Error& a, const Error& b);
// Converts a parsed value; nesting deeper than kMaxDepth fails with "recursion limit exceeded".
Result<Node> from_json(const nlohmann::json& value);
// Parses text into an nlohmann::json (a repeated key keeps its last value), with the kit's
// syntax errors.
Result<nlohmann::json> parse_json(std::string_view text);

// A node being read, with the mode it is read in. Readers build their errors through it so
// the errors carry the right position.
class Cursor {
 public:
  Cursor(const Node& node, ReadMode mode, const Node* anchor = nullptr)
      : node_(&node), mode_(mode), anchor_(anchor) {}

  const Node& node() const { return *node_; }
  ReadMode mode() const { return mode_; }
  Cursor child(const Node& node) const { return {node, mode_, anchor_}; }
  // The same node read as buffered content (untagged and content-picked enumerations).
  Cursor buffered() const { return {*node_, ReadMode::Buffered, anchor_ ? anchor_ : node_}; }

  // "invalid type: <this value>, expected <expected>"
  Error invalid_type(std::string_view expected) const;
  // "invalid value: <this value>, expected <expected>"
  Error invalid_value(std::string_view expected) const;
  Error invalid_value(std::string_view unexpected, std::string_view expected) const;
  Error invalid_length(std::size_t length, std::string_view expected) const;
  // A free-form error positioned at the end of this value.
  Error custom(std::string message) const;
  // A free-form error at a given position (ignored outside text mode).
  Error custom_at(std::string message, Pos pos) const;

 private:
  const Node* node_;
  ReadMode mode_;
  const Node* anchor_;  // buffered from text: errors take this node's end position
};

}  // namespace ploxa::wire_json
