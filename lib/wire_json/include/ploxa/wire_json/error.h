// Reading errors and the result types of the wire-JSON kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ploxa/result/result.h"

namespace ploxa::wire_json {

enum class ErrorCategory : std::uint8_t {
  Syntax,  // the text is not JSON
  Data,    // the JSON does not fit the type being read
  Eof,     // the text ended early
};

// One reading failure. `message()` is the description alone ("missing field `id`");
// `line()` and `column()` are 1-based and 0 when the error was found in a parsed value.
class Error {
 public:
  Error() = default;
  Error(ErrorCategory category, std::string message, std::uint32_t line = 0,
        std::uint32_t column = 0)
      : category_(category), message_(std::move(message)), line_(line), column_(column) {}

  static Error data(std::string message) { return {ErrorCategory::Data, std::move(message)}; }

  ErrorCategory category() const { return category_; }
  const std::string& message() const { return message_; }
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }

  // Display form: the message, then " at line L column C" when the error has a position.
  std::string to_string() const;
  // Diagnostic form: Error("message", line: L, column: C).
  std::string debug_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorCategory category_ = ErrorCategory::Data;
  std::string message_;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
};

// Success or one error, and a value or an error: the one result type over the kit's error.
using Status = result::Result<void, Error>;
template <class T>
using Result = result::Result<T, Error>;

// Rust-style debug quoting of a text: "a\"b\n" for a"b<newline>. Used by error texts.
std::string debug_quote(std::string_view text);

// "one of `a`, `b`, `c`", "`a` or `b`", "`a`": the list wording of variant and field errors.
std::string one_of(const std::string_view* names, std::size_t count);

}  // namespace ploxa::wire_json
