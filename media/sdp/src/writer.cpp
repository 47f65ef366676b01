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
void writeValue(std::ostringstream& out, const json& value) {
  if (!value.is_string()) {
    out << value.dump();
    return;
  }
  const auto& text = value.get_ref<const std::string&>();
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw std::invalid_argument("SDP value holds a line break or NUL");
  }
  out << text;
}

std::vector<json> collectValues(const grammar::Rule& rule, const json& location) {
  std::vector<json> values;
  if (rule.names.empty()) {
    if (location.contains(rule.name)) values.push_back(location.at(rule.name));
    return values;
  }
  // An object rule's fields come from its object only: a key of the same name beside it
  // (the media's "port" beside "rtcp") is not one of its fields.
  const json* source = &location;
  if (!rule.name.empty()) {
    auto it = location.find(rule.name);
    source = it != location.end() && it->is_object() ? &*it : nullptr;
  }
  for (const auto& field : rule.names) {
    if (source != nullptr && source->contains(field)) {
      values.push_back(source->at(field));
    } else {
      values.emplace_back("");
    }
  }
  return values;
}

void writeRules(std::ostringstream& out, char type, const json& location) {
  auto it = grammar::rulesMap.find(type);
  if (it == grammar::rulesMap.end()) return;
  for (const auto& rule : it->second) {
    if (!rule.name.empty()) {
      if (location.contains(rule.name) && !location.at(rule.name).is_null()) {
        makeLine(out, type, rule, location);
      }
    } else if (!rule.push.empty()) {
      if (location.contains(rule.push) && location.at(rule.push).is_array()) {
        for (const auto& element : location.at(rule.push)) makeLine(out, type, rule, element);
      }
    }
  }
}

}  // namespace

void makeLine(std::ostringstream& sdpStream, char type, const grammar::Rule& rule,
              const json& location) {
  std::string format;
  if (!rule.format.empty()) {
    format = rule.format;
  } else if (!rule.push.empty()) {
    format = rule.formatFunc(location);
  } else if (!rule.name.empty()) {
    format = rule.formatFunc(location.at(rule.name));
  } else {
    format = rule.formatFunc(location);
  }
  const std::vector<json> values = collectValues(rule, location);

  std::ostringstream line;
  line << type << '=';
  std::size_t used = 0;
  std::size_t literalStart = 0;
  for (auto pos = nextPlaceholder(format, 0); pos != std::string::npos;
       pos = nextPlaceholder(format, literalStart)) {
    line << std::string_view(format).substr(literalStart, pos - literalStart);
    literalStart = pos + 2;
    const char spec = format[pos + 1];
    if (spec == '%') {
      line << '%';
    } else if ((spec == 's' || spec == 'd') && used < values.size()) {
      writeValue(line, values[used]);
    }
    ++used;
  }
  line << std::string_view(format).substr(literalStart) << "\r\n";
  sdpStream << line.str();
}

std::string write(json& session) {
  if (!session.is_object()) throw std::invalid_argument("given session is not a JSON object");
  if (!session.contains("version")) session["version"] = 0;
  if (!session.contains("name")) session["name"] = "-";
  if (!session.contains("media")) session["media"] = json::array();
  for (auto& media : session["media"]) {
    if (!media.contains("payloads")) media["payloads"] = "";
  }

  std::ostringstream out;
  for (char type : kOuterOrder) writeRules(out, type, session);
  const auto& mRule = grammar::rulesMap.at('m').front();
  for (const auto& media : session["media"]) {
    makeLine(out, 'm', mRule, media);
    for (char type : kInnerOrder) writeRules(out, type, media);
  }
  return out.str();
}

}  // namespace ploxa::sdp
