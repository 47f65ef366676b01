/*
 * Builds one-line debug text for errors, such as Name { a: "x", b: true }. Fields appear in the
 * order of the calls, and finish supplies the closing brace.
 */
#include "ploxa/common_utils/errors/diagnostic.h"

#include <fmt/format.h>

#include "ploxa/wire_json/error.h"

namespace ploxa::common_utils::errors {

// One quoting for the whole engine: the kit's, which also escapes invisible characters.
std::string debug_quote(std::string_view text) { return wire_json::debug_quote(text); }

DebugStruct::DebugStruct(std::string_view name) : out_(name) {}

// Takes the value as finished text and adds no quotes; text_field quotes first. The first field
// opens the brace, later ones add a comma.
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

// Without fields the result is the bare name, with no braces. The builder itself is left
// unchanged.
std::string DebugStruct::finish() const {
  return has_fields_ ? out_ + " }" : out_;
}

// Unlike optional_text_field, this wraps the value unquoted, so it must already be diagnostic
// text.
std::string debug_optional(const std::optional<std::string>& diagnostic_value) {
  return diagnostic_value ? "Some(" + *diagnostic_value + ")" : std::string("None");
}

}  // namespace ploxa::common_utils::errors
