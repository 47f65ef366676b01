#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "ploxa/sdp/sdp.h"
#include "rule_hints.h"

namespace ploxa::sdp {

namespace {

using json = nlohmann::json;

using grammar::Groups;

bool matched(const Groups& groups, std::size_t k) {
  return k < groups.size() && groups[k].data() != nullptr;
}

std::string_view text(const Groups& groups, std::size_t k) {
  return matched(groups, k) ? std::string_view(groups[k].data(), groups[k].size())
                            : std::string_view();
}

bool match(const re2::RE2& reg, std::string_view content, re2::RE2::Anchor anchor, Groups& groups) {
  groups.assign(1 + static_cast<std::size_t>(reg.NumberOfCapturingGroups()), {});
  return reg.Match(re2::StringPiece(content.data(), content.size()), 0, content.size(), anchor,
                   groups.data(), static_cast<int>(groups.size()));
}

void checkSize(const std::string& text) {
  if (text.size() > kMaxDescriptionSize) {
    throw std::invalid_argument("SDP text larger than " + std::to_string(kMaxDescriptionSize) +
                                " bytes");
  }
}

// A CR inside a line or a NUL would be cut or refused when the value is written back.
void checkLine(std::string_view line) {
  // Two memchr scans: far quicker than find_first_of, which tests the set per character.
  if (std::memchr(line.data(), '\r', line.size()) != nullptr ||
      std::memchr(line.data(), '\0', line.size()) != nullptr) {
    throw std::invalid_argument("SDP line holds a CR or NUL");
  }
}

// A whole-text decimal integer: optional sign, digits, nothing else (no white space).
template <typename T>
bool readInteger(std::string_view str, T& out) {
  const char* first = str.data();
  const char* last = first + str.size();
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first < '0' || *first > '9') return false;
  }
  if (first == last) return false;
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

template <typename T>
bool readFloat(std::string_view str, T& out) {
  if (str.empty()) return false;
  std::istringstream is{std::string(str)};
  is.imbue(std::locale::classic());
  is >> std::noskipws >> out;
  return !is.fail() && is.eof();
}

json typed(std::string_view str, char type) {
  switch (type) {
    case 's':
      return json(str);  // the value's string is built once, in place
    case 'd': {
      std::int64_t v = 0;
      return readInteger(str, v) ? json(v) : json(std::int64_t{0});
    }
    case 'u': {
      std::uint64_t v = 0;
      // A minus sign is refused rather than wrapped into a huge number.
      if (!str.empty() && str[0] == '-') return json(std::uint64_t{0});
      return readInteger(str, v) ? json(v) : json(std::uint64_t{0});
    }
    case 'f': {
      double v = 0.0;
      return readFloat(str, v) ? json(v) : json(0.0);
    }
    default:
      return nullptr;
  }
}

void attachProperties(const Groups& match, json& location, const std::vector<std::string>& names,
                      const std::string& rawName, const std::vector<char>& types) {
  if (!rawName.empty() && names.empty()) {
    location[rawName] = typed(text(match, 1), types.at(0));
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t group = i + 1;
    if (matched(match, group) && !match[group].empty()) {
      location[names[i]] = typed(text(match, group), types.at(i));
    }
  }
}

// What "^([a-z])=(.*)" accepts, without running the matcher over the whole line.
bool isValidLine(std::string_view line) {
  return line.size() >= 2 && line[0] >= 'a' && line[0] <= 'z' && line[1] == '=';
}

// A section's pushed lines, gathered per rule and moved into their arrays when the section
// ends: each array is then allocated once at its size, where growing it line by line
// reallocated and moved it up to six times for a browser's three dozen rtcp-fb lines. The
// lists keep their room from section to section.
class PendingArrays {
 public:
  explicit PendingArrays(std::size_t rules) : lists_(rules) {}

  std::vector<json>& of(std::size_t rule) {
    auto& list = lists_.at(rule);
    if (list.empty()) used_.push_back(rule);
    return list;
  }

  // Into `location`, the object the gathered lines were read for.
  void flush(json& location, const std::vector<grammar::Rule>& rules) {
    for (const std::size_t rule : used_) {
      auto& list = lists_[rule];
      // A missing key reads as null, which becomes an array as push_back would make it.
      json& elements = location[rules[rule].push];
      if (elements.is_null()) elements = json::array();
      auto& array = elements.get_ref<json::array_t&>();
      array.reserve(array.size() + list.size());
      std::move(list.begin(), list.end(), std::back_inserter(array));
      list.clear();
    }
    used_.clear();
  }

 private:
  std::vector<std::vector<json>> lists_;
  std::vector<std::size_t> used_;
};

// A pushed line's fields into its new object, in key order so each goes in at the end.
void fillObject(json& target, const Groups& match, const grammar::Rule& rule,
                const std::vector<std::size_t>& fieldOrder) {
  auto& fields = target.get_ref<json::object_t&>();
  for (const std::size_t i : fieldOrder) {
    const std::size_t group = i + 1;
    if (matched(match, group) && !match[group].empty()) {
      fields.emplace_hint(fields.end(), rule.names[i], typed(text(match, group), rule.types.at(i)));
    }
  }
}

// `hint` is null for a rule applied on its own, outside the grammar's tables; `pending` is
// null where a pushed line goes straight into its array.
void applyMatch(const grammar::Rule& rule, const grammar::RuleHint* hint, json& location,
                const Groups& match, std::vector<json>* pending) {
  if (!rule.push.empty()) {
    json target = json::object();
    if (hint != nullptr && hint->fieldOrder.size() == rule.names.size()) {
      fillObject(target, match, rule, hint->fieldOrder);
    } else {
      attachProperties(match, target, rule.names, rule.name, rule.types);
    }
    if (pending != nullptr) {
      pending->push_back(std::move(target));
    } else {
      location[rule.push].push_back(std::move(target));
    }
  } else if (!rule.name.empty() && !rule.names.empty()) {
    json& fields = location[rule.name];
    if (fields.is_null()) fields = json::object();
    attachProperties(match, fields, rule.names, rule.name, rule.types);
  } else {
    attachProperties(match, location, rule.names, rule.name, rule.types);
  }
}

// Same result as searching with every rule in turn; anchored rules are tried only at the
// start and only when the content begins with one of their literal prefixes.
bool searchRule(const grammar::Rule& rule, const grammar::RuleHint& hint, std::string_view content,
                Groups& groups) {
  if (hint.anchored && !hint.prefixes.empty() &&
      std::none_of(hint.prefixes.begin(), hint.prefixes.end(),
                   [&](const std::string& prefix) { return content.starts_with(prefix); })) {
    return false;
  }
  if (hint.scan != nullptr) {
    const grammar::Scan scanned = hint.scan(content, groups);
    if (scanned != grammar::Scan::kUnsure) return scanned == grammar::Scan::kMatch;
  }
  return match(*rule.reg, content, hint.anchored ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED,
               groups);
}

// The object of a new media section, holding its two arrays every section writes.
json newSection() {
  json section = json::object();
  auto& fields = section.get_ref<json::object_t&>();
  fields.emplace_hint(fields.end(), "fmtp", json::array());
  fields.emplace_hint(fields.end(), "rtp", json::array());
  return section;
}

void applyLine(std::string_view line, json& session, json& media, Groups& groups,
               PendingArrays& pending) {
  checkLine(line);
  if (!isValidLine(line)) return;
  const char type = line[0];
  const std::string_view content = line.substr(2);
  const auto* attributes = grammar::rulesOf('a');
  if (type == 'm') {
    pending.flush(media.empty() ? session : media.back(), *attributes);
    media.push_back(newSection());
  }
  // Every line after an m= line belongs to that section, though it writes only i, c, b, a.
  json& location = media.empty() ? session : media.back();
  const auto* rules = grammar::rulesOf(type);
  if (rules == nullptr) return;
  const auto& hints = grammar::hintsOf(type);
  for (const std::size_t i : grammar::candidatesOf(type, content)) {
    if (searchRule(rules->at(i), hints.at(i), content, groups)) {
      const auto& rule = (*rules)[i];
      const bool gathered = type == 'a' && !rule.push.empty();
      applyMatch(rule, &hints[i], location, groups, gathered ? &pending.of(i) : nullptr);
      return;
    }
  }
}

}  // namespace

json toType(const std::string& str, char type) {
  return typed(str, type);
}

bool isInt(const std::string& str) {
  long long v = 0;
  return readInteger(str, v);
}

bool isFloat(const std::string& str) {
  float v = 0.0F;
  return readFloat(str, v);
}

void trim(std::string& str) {
  static constexpr const char* kSpace = " \t\n\v\f\r";
  const auto first = str.find_first_not_of(kSpace);
  if (first == std::string::npos) {
    str.clear();
    return;
  }
  const auto last = str.find_last_not_of(kSpace);
  str = str.substr(first, last - first + 1);
}

void parseReg(const grammar::Rule& rule, json& location, const std::string& content) {
  Groups groups;
  match(*rule.reg, content, re2::RE2::UNANCHORED, groups);
  applyMatch(rule, nullptr, location, groups, nullptr);
}

json parse(const std::string& sdp) {
  checkSize(sdp);
  json session = json::object();
  json media = json::array();
  Groups groups;
  const auto& attributes = *grammar::rulesOf('a');
  PendingArrays pending(attributes.size());
  const std::string_view text(sdp);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    applyLine(line, session, media, groups, pending);
    start = end + 1;
  }
  pending.flush(media.empty() ? session : media.back(), attributes);
  session["media"] = std::move(media);
  return session;
}

void insertParam(json& o, const std::string& str) {
  static const auto& keyValueRegex =
      *new re2::RE2(R"~(^\s*([^= ]+)(?:\s*=\s*([^ ]+))?$)~", re2::RE2::Latin1);
  static const auto& wellKnownParameters = *new std::map<std::string, char>{
      {"profile-level-id", 's'}, {"packetization-mode", 'd'}, {"profile-id", 's'}};

  Groups groups;
  if (!match(keyValueRegex, str, re2::RE2::ANCHOR_BOTH, groups)) return;
  const std::string key(text(groups, 1));
  const std::string value(text(groups, 2));

  char type = 's';
  if (auto it = wellKnownParameters.find(key); it != wellKnownParameters.end()) {
    type = it->second;
  } else if (isInt(value)) {
    type = 'd';
  } else if (isFloat(value)) {
    type = 'f';
  }
  o[key] = toType(value, type);
}

json parseParams(const std::string& str) {
  checkSize(str);
  json obj = json::object();
  std::size_t start = 0;
  while (start < str.size()) {
    std::size_t end = str.find(';', start);
    if (end == std::string::npos) end = str.size();
    std::string item = str.substr(start, end - start);
    trim(item);
    if (!item.empty()) insertParam(obj, item);
    start = end + 1;
  }
  return obj;
}

}  // namespace ploxa::sdp
