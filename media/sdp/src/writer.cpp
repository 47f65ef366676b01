#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ploxa/sdp/sdp.h"
#include "rule_hints.h"

namespace ploxa::sdp {

namespace {

using json = nlohmann::json;

constexpr std::string_view kOuterOrder = "vosiuepcbtrza";
constexpr std::string_view kInnerOrder = "icba";
// Largest write buffer a thread keeps between writes: a browser's offer with dozens of
// sections fits several times over.
constexpr std::size_t kKeptBuffer = 1024 * 1024;

// The placeholders "%s", "%d", "%v" and "%%" from left to right, as "%[sdv%]" finds them.
// Formats are a few dozen bytes: a plain loop beats a library search per call.
std::size_t nextPlaceholder(std::string_view format, std::size_t from) {
  for (std::size_t pos = from; pos + 1 < format.size(); ++pos) {
    if (format[pos] != '%') continue;
    const char spec = format[pos + 1];
    if (spec == 's' || spec == 'd' || spec == 'v' || spec == '%') return pos;
  }
  return std::string_view::npos;
}

// A CR, LF or NUL inside a value would end the line early and let the value's author
// append lines of their own.
void writeValue(std::string& out, const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) {
      throw std::invalid_argument("SDP value holds a line break or NUL");
    }
    out += text;
    return;
  }
  // Integers, the common case, without the JSON serializer's set-up.
  char digits[24];
  std::to_chars_result written{};
  if (value.is_number_unsigned()) {
    written = std::to_chars(std::begin(digits), std::end(digits), value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    written = std::to_chars(std::begin(digits), std::end(digits), value.get<std::int64_t>());
  } else {
    std::string text = value.dump();
    // SDP numbers have no exponent: a double the JSON form writes with one ("3e+20") goes
    // out in plain decimals, the shortest that read back to the same value.
    if (value.is_number_float() && text.find_first_of("eE") != std::string::npos) {
      char plain[400];
      auto fixed = std::to_chars(std::begin(plain), std::end(plain), value.get<double>(),
                                 std::chars_format::fixed);
      if (fixed.ec == std::errc()) text.assign(plain, fixed.ptr);
    }
    out += text;
    return;
  }
  out.append(digits, written.ptr);
}

// The value a rule writes from `location`: its own key's value (null when missing), or for
// a pushed rule's element and the "m" line the object itself.
const json* ruleValue(const grammar::Rule& rule, const json& location) {
  if (rule.name.empty()) return &location;
  auto it = location.find(rule.name);
  return it != location.end() ? &*it : nullptr;
}

// As std::string::compare orders keys (bytes as unsigned char, then length), without the
// library call: the object's keys and the rules' names are a few bytes long and mostly
// differ in the first.
int compareKey(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The values of a rule's fields, parallel to its names; a missing field is an empty string.
// `fieldOrder`, the names' indices sorted by name, lets one walk over the object find them
// all; without it each is looked up.
void collectValues(const grammar::Rule& rule, const json* value,
                   const std::vector<std::size_t>* fieldOrder, std::vector<const json*>& values) {
  static const auto& kEmpty = *new json("");
  values.clear();
  if (rule.names.empty()) {
    if (value != nullptr) values.push_back(value);
    return;
  }
  values.assign(rule.names.size(), &kEmpty);
  // An object rule's fields come from its object only: a key of the same name beside it
  // (the media's "port" beside "rtcp") is not one of its fields.
  if (value == nullptr || !value->is_object()) return;
  const auto& object = value->get_ref<const json::object_t&>();
  if (fieldOrder == nullptr) {
    for (std::size_t i = 0; i < rule.names.size(); ++i) {
      if (auto it = object.find(rule.names[i]); it != object.end()) values[i] = &it->second;
    }
    return;
  }
  auto entry = object.begin();
  for (const std::size_t i : *fieldOrder) {
    int order = -1;
    while (entry != object.end() && (order = compareKey(entry->first, rule.names[i])) < 0) ++entry;
    if (entry == object.end()) return;
    if (order == 0) values[i] = &entry->second;
  }
}

// A line type's rules with the keys they write, in the order of a JSON object's keys.
using KeyedRules = std::vector<std::pair<std::string_view, std::size_t>>;

const KeyedRules& keyedRules(char type) {
  static const auto& byType = *new std::map<char, KeyedRules>([] {
    std::map<char, KeyedRules> built;
    for (const auto& [t, rules] : grammar::rulesMap) {
      KeyedRules& keyed = built[t];
      for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string& key = rules[i].name.empty() ? rules[i].push : rules[i].name;
        if (!key.empty()) keyed.emplace_back(key, i);
      }
      std::sort(keyed.begin(), keyed.end());
    }
    return built;
  }());
  static const auto& none = *new KeyedRules();
  auto it = byType.find(type);
  return it == byType.end() ? none : it->second;
}

// The sorted field order of rule `index` of a type, when its hint has one.
const std::vector<std::size_t>* fieldOrderOf(const grammar::Rule& rule,
                                             const std::vector<grammar::RuleHint>& hints,
                                             std::size_t index) {
  if (index >= hints.size() || hints[index].fieldOrder.size() != rule.names.size()) return nullptr;
  return &hints[index].fieldOrder;
}

// A format read once: each literal piece with the value that follows it, then the tail.
// What "%%" and "%v" stand for is folded into the literals beside them.
struct CompiledFormat {
  struct Piece {
    std::size_t literalEnd;  // in `literals`, from the previous piece's end
    std::size_t value;       // index into the line's values
  };
  std::string literals;
  std::vector<Piece> pieces;
};

CompiledFormat compileFormat(std::string_view format) {
  CompiledFormat compiled;
  std::size_t used = 0;
  std::size_t literalStart = 0;
  for (auto pos = nextPlaceholder(format, 0); pos != std::string_view::npos;
       pos = nextPlaceholder(format, literalStart)) {
    compiled.literals += format.substr(literalStart, pos - literalStart);
    literalStart = pos + 2;
    const char spec = format[pos + 1];
    if (spec == '%') {
      compiled.literals += '%';
    } else if (spec == 's' || spec == 'd') {
      compiled.pieces.push_back({compiled.literals.size(), used});
    }
    ++used;
  }
  compiled.literals += format.substr(literalStart);
  return compiled;
}

// Which of a line's values hold a number or a non-empty string, one bit each: all a
// grammar's format function looks at, so the format it chooses can be kept per rule and
// pattern.
std::uint32_t presence(const std::vector<const json*>& values) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < values.size() && i < 32; ++i) {
    const json& v = *values[i];
    if (v.is_number() || (v.is_string() && !v.get_ref<const std::string&>().empty())) {
      bits |= std::uint32_t{1} << i;
    }
  }
  return bits;
}

std::size_t ruleCount() {
  std::size_t count = 0;
  for (const auto& [type, rules] : grammar::rulesMap) count += rules.size();
  return count;
}

// A grammar rule's place among all rules, for the formats kept per thread.
std::size_t ruleId(char type, std::size_t index) {
  static const auto& offsets = *new std::array<std::size_t, 256>([] {
    std::array<std::size_t, 256> built{};
    std::size_t next = 0;
    for (const auto& [t, rules] : grammar::rulesMap) {
      built[static_cast<unsigned char>(t)] = next;
      next += rules.size();
    }
    return built;
  }());
  return offsets[static_cast<unsigned char>(type)] + index;
}

// The formats this thread has read, by rule and presence pattern. A handful per rule in
// practice; a text crafted to use many patterns stops adding past kMaxKeptFormats.
constexpr std::size_t kMaxKeptFormats = 1024;

// Builds lines into one string; the value lists are reused from line to line.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}

  // `value` as ruleValue gives it; `fieldOrder` as collectValues takes it; `id` the rule's
  // ruleId, or npos for a rule outside the grammar's tables, whose format is read anew.
  void line(char type, const grammar::Rule& rule, const json* value,
            const std::vector<std::size_t>* fieldOrder,
            std::size_t id = std::string_view::npos) {
    collectValues(rule, value, fieldOrder, values_);
    if (id == std::string_view::npos) {
      std::string_view format = rule.format;
      if (format.empty()) {
        rule.formatFunc(grammar::LineFields{rule.names, values_}, chosen_);
        format = chosen_;
      }
      emit(type, compileFormat(format));
      return;
    }
    emit(type, formatOf(rule, id));
  }

  void rules(char type, const json& location) {
    auto it = grammar::rulesMap.find(type);
    if (it == grammar::rulesMap.end() || !location.is_object()) return;
    const auto& rules = it->second;
    // One walk over the object's keys beside the rules' keys, both in order, finds every
    // rule's value: a browser's section holds two dozen keys, and "a" has some forty rules.
    found_.assign(rules.size(), nullptr);
    const auto& object = location.get_ref<const json::object_t&>();
    auto entry = object.begin();
    for (const auto& [key, index] : keyedRules(type)) {
      int order = -1;
      while (entry != object.end() && (order = compareKey(entry->first, key)) < 0) ++entry;
      if (entry == object.end()) break;
      if (order == 0) found_[index] = &entry->second;
    }
    const auto& hints = grammar::hintsOf(type);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      const json* value = found_[i];
      if (value == nullptr) continue;
      const auto* fieldOrder = fieldOrderOf(rules[i], hints, i);
      const std::size_t id = ruleId(type, i);
      if (!rules[i].name.empty()) {
        if (!value->is_null()) line(type, rules[i], value, fieldOrder, id);
      } else if (value->is_array()) {
        for (const auto& element : *value) line(type, rules[i], &element, fieldOrder, id);
      }
    }
  }

 private:
  const CompiledFormat& formatOf(const grammar::Rule& rule, std::size_t id) {
    // Per rule, the patterns seen with their formats; a rule has a handful at most.
    thread_local std::vector<std::vector<std::pair<std::uint32_t, CompiledFormat>>> kept(
        ruleCount());
    thread_local std::size_t keptCount = 0;
    // A fixed format does not depend on the values; a chosen one only on which hold one.
    const bool keyed = values_.size() <= 32 && id < kept.size();
    const std::uint32_t bits = rule.format.empty() && keyed ? presence(values_) : 0;
    if (keyed) {
      for (const auto& [pattern, format] : kept[id]) {
        if (pattern == bits) return format;
      }
    }
    std::string_view format = rule.format;
    if (format.empty()) {
      rule.formatFunc(grammar::LineFields{rule.names, values_}, chosen_);
      format = chosen_;
    }
    if (!keyed || keptCount >= kMaxKeptFormats) {
      scratch_ = compileFormat(format);
      return scratch_;
    }
    ++keptCount;
    return kept[id].emplace_back(bits, compileFormat(format)).second;
  }

  void emit(char type, const CompiledFormat& format) {
    // A refused value takes its half line back out.
    const std::size_t mark = out_.size();
    try {
      out_ += type;
      out_ += '=';
      std::size_t literalStart = 0;
      for (const auto& piece : format.pieces) {
        out_.append(format.literals, literalStart, piece.literalEnd - literalStart);
        literalStart = piece.literalEnd;
        if (piece.value < values_.size()) writeValue(out_, *values_[piece.value]);
      }
      out_.append(format.literals, literalStart);
      out_ += "\r\n";
    } catch (...) {
      out_.resize(mark);
      throw;
    }
  }

  std::string& out_;
  std::vector<const json*> values_;
  std::vector<const json*> found_;
  std::string chosen_;
  CompiledFormat scratch_;
};

}  // namespace

void makeLine(std::ostringstream& sdpStream, char type, const grammar::Rule& rule,
              const json& location) {
  std::string text;
  LineWriter writer(text);
  // at() throws for a missing value that the format would depend on.
  const json* value = rule.format.empty() && !rule.name.empty() ? &location.at(rule.name)
                                                                : ruleValue(rule, location);
  writer.line(type, rule, value, nullptr);
  sdpStream << text;
}

std::string write(json& session) {
  if (!session.is_object()) throw std::invalid_argument("given session is not a JSON object");
  if (!session.contains("version")) session["version"] = 0;
  if (!session.contains("name")) session["name"] = "-";
  if (!session.contains("media")) session["media"] = json::array();
  for (auto& media : session["media"]) {
    if (!media.contains("payloads")) media["payloads"] = "";
  }

  // Built in a buffer the thread keeps, then handed out at its exact size: growing the
  // caller's string by doubling left up to twice its size free at the heap's top when it
  // was released, which glibc gave back to the system and faulted in again on the next
  // parse and write (about half the time of a browser-size parse and write went there).
  thread_local std::string buffer;
  buffer.clear();
  LineWriter writer(buffer);
  for (char type : kOuterOrder) writer.rules(type, session);
  const auto& mRule = grammar::rulesMap.at('m').front();
  for (const auto& media : session["media"]) {
    writer.line('m', mRule, &media, fieldOrderOf(mRule, grammar::hintsOf('m'), 0), ruleId('m', 0));
    for (char type : kInnerOrder) writer.rules(type, media);
  }
  std::string text(buffer);
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  return text;
}

}  // namespace ploxa::sdp
