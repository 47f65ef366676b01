#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/sdp/sdp.h"

namespace ploxa::sdp {

namespace {

using json = nlohmann::json;

constexpr std::string_view kOuterOrder = "vosiuepcbtrza";
constexpr std::string_view kInnerOrder = "icba";
// Largest write buffer a thread keeps between writes: a browser's offer with dozens of
// sections fits several times over.
constexpr std::size_t kKeptBuffer = 1024 * 1024;

// The placeholders "%s", "%d", "%v" and "%%" from left to right, as "%[sdv%]" finds them.
std::size_t nextPlaceholder(std::string_view format, std::size_t from) {
  for (auto pos = format.find('%', from); pos != std::string_view::npos;
       pos = format.find('%', pos + 1)) {
    if (pos + 1 < format.size() &&
        std::string_view("sdv%").find(format[pos + 1]) != std::string_view::npos) {
      return pos;
    }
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

// The values a rule's placeholders take, in order; a missing field is an empty string.
void collectValues(const grammar::Rule& rule, const json& location,
                   std::vector<const json*>& values) {
  static const auto& kEmpty = *new json("");
  values.clear();
  if (rule.names.empty()) {
    if (auto it = location.find(rule.name); it != location.end()) values.push_back(&*it);
    return;
  }
  // An object rule's fields come from its object only: a key of the same name beside it
  // (the media's "port" beside "rtcp") is not one of its fields.
  const json* source = &location;
  if (!rule.name.empty()) {
    auto it = location.find(rule.name);
    source = it != location.end() && it->is_object() ? &*it : nullptr;
  }
  for (const auto& field : rule.names) {
    const json* value = &kEmpty;
    if (source != nullptr) {
      if (auto it = source->find(field); it != source->end()) value = &*it;
    }
    values.push_back(value);
  }
}

// Builds lines into one string; the value list is reused from line to line.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}

  void line(char type, const grammar::Rule& rule, const json& location) {
    std::string chosen;
    std::string_view format = rule.format;
    if (format.empty()) {
      chosen = rule.formatFunc(!rule.push.empty() || rule.name.empty() ? location
                                                                       : location.at(rule.name));
      format = chosen;
    }
    collectValues(rule, location, values_);

    // A refused value takes its half line back out.
    const std::size_t mark = out_.size();
    try {
      out_ += type;
      out_ += '=';
      std::size_t used = 0;
      std::size_t literalStart = 0;
      for (auto pos = nextPlaceholder(format, 0); pos != std::string_view::npos;
           pos = nextPlaceholder(format, literalStart)) {
        out_ += format.substr(literalStart, pos - literalStart);
        literalStart = pos + 2;
        const char spec = format[pos + 1];
        if (spec == '%') {
          out_ += '%';
        } else if ((spec == 's' || spec == 'd') && used < values_.size()) {
          writeValue(out_, *values_[used]);
        }
        ++used;
      }
      out_ += format.substr(literalStart);
      out_ += "\r\n";
    } catch (...) {
      out_.resize(mark);
      throw;
    }
  }

  void rules(char type, const json& location) {
    auto it = grammar::rulesMap.find(type);
    if (it == grammar::rulesMap.end()) return;
    for (const auto& rule : it->second) {
      if (!rule.name.empty()) {
        auto value = location.find(rule.name);
        if (value != location.end() && !value->is_null()) line(type, rule, location);
      } else if (!rule.push.empty()) {
        auto elements = location.find(rule.push);
        if (elements != location.end() && elements->is_array()) {
          for (const auto& element : *elements) line(type, rule, element);
        }
      }
    }
  }

 private:
  std::string& out_;
  std::vector<const json*> values_;
};

}  // namespace

void makeLine(std::ostringstream& sdpStream, char type, const grammar::Rule& rule,
              const json& location) {
  std::string text;
  LineWriter writer(text);
  writer.line(type, rule, location);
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
    writer.line('m', mRule, media);
    for (char type : kInnerOrder) writer.rules(type, media);
  }
  std::string text(buffer);
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  return text;
}

}  // namespace ploxa::sdp
