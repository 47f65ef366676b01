// Diagnostic forms: the debugging notation of records, variants and errors in log lines.
//
// A variant writes its name, then its payload in parentheses: Connection(CallState(NotInACall)).
// A record writes its type name and its fields by name in braces: LogLine { level: Info }.
// Texts are quoted with escapes, so a diagnostic form always stays on one line. These forms
// are for log lines only; nothing on the wire or towards the host depends on them.
// Secrets never go in as they are: pass them through log/redact.h first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploxa::common_utils::errors {

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

// Builds `Name { a: 1, b: "x" }`; a record without fields writes its name alone.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name);
  // Adds a field whose value is already in diagnostic form.
  DebugStruct& field(std::string_view name, std::string_view diagnostic_value);
  DebugStruct& text_field(std::string_view name, std::string_view text);
  DebugStruct& optional_text_field(std::string_view name, const std::optional<std::string>& text);
  DebugStruct& bool_field(std::string_view name, bool value);
  std::string finish() const;

 private:
  std::string out_;
  bool has_fields_ = false;
};

// Some(value) or None, for a value already in diagnostic form.
std::string debug_optional(const std::optional<std::string>& diagnostic_value);

}  // namespace ploxa::common_utils::errors
