#include "ploxa/common_utils/errors/diagnostic.h"

#include <fmt/format.h>

namespace ploxa::common_utils::errors {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Control characters would break the one-line-per-event rule of the console.
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

DebugStruct::DebugStruct(std::string_view name) : out_(name) {}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view diagnostic_value) {
  out_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  out_ += name;
  out_ += ": ";
  out_ += diagnostic_value;
  return *this;
}

DebugStruct& DebugStruct::text_field(std::string_view name, std::string_view text) {
  return field(name, debug_quote(text));
}

DebugStruct& DebugStruct::optional_text_field(std::string_view name,
                                              const std::optional<std::string>& text) {
  return field(name, text ? "Some(" + debug_quote(*text) + ")" : std::string("None"));
}

DebugStruct& DebugStruct::bool_field(std::string_view name, bool value) {
  return field(name, value ? "true" : "false");
}

std::string DebugStruct::finish() const {
  return has_fields_ ? out_ + " }" : out_;
}

std::string debug_optional(const std::optional<std::string>& diagnostic_value) {
  return diagnostic_value ? "Some(" + *diagnostic_value + ")" : std::string("None");
}

}  // namespace ploxa::common_utils::errors
