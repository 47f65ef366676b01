// The SDP grammar: for every line type, how a line's content splits into named, typed
// fields and how those fields are written back. The same table defines the JSON object
// model every session description is held in (the keys below are the model's keys).
//
// Built once while the program loads and only read afterwards, so any number of threads
// may parse and write at the same time. Read by the parser and the writer (sdp.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace re2 {
class RE2;
}

namespace ploxa::sdp::grammar {

// The fields of one line being written, parallel to its rule's names: all a format chosen
// per line may look at.
struct LineFields {
  const std::vector<std::string>& names;
  const std::vector<const nlohmann::json*>& values;

  // True when `field` holds a number or a non-empty string.
  [[nodiscard]] bool has(std::string_view field) const;
};

struct Rule {
  // Key of a single value or of an object of fields in the current object; empty when the
  // rule pushes, and for the "m" line.
  std::string name;
  // Key of an array in the current object; each matching line appends one object.
  std::string push;
  // Applied to a line's content (the text after "x="); group k yields field k. RE2 matches
  // in linear time without recursion, whatever the line's length.
  std::shared_ptr<const re2::RE2> reg;
  std::vector<std::string> names;
  // One letter per field: "d" signed, "u" unsigned, "f" double, "s" string.
  std::vector<char> types;
  // Template used when writing; empty when `formatFunc` chooses it by which fields a line
  // holds, writing it into the string it is given (one the writer reuses line to line).
  std::string format;
  std::function<void(const LineFields&, std::string&)> formatFunc;
};

using RulesMap = std::map<char, std::vector<Rule>>;

// Line-type letter to its rules, tried in order.
extern const RulesMap rulesMap;

// True when `o` is an object holding `key` with a number or a non-empty string.
[[nodiscard]] bool hasValue(const nlohmann::json& o, const std::string& key);

}  // namespace ploxa::sdp::grammar
