// Reading errors and the result types of the wire-JSON kit.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

// Success or one error. Cheap on success: no allocation.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(error_);
    return *error_;
  }
  Error&& error() && {
    assert(error_);
    return std::move(*error_);
  }

 private:
  std::unique_ptr<Error> error_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Rust-style debug quoting of a text: "a\"b\n" for a"b<newline>. Used by error texts.
std::string debug_quote(std::string_view text);

// "one of `a`, `b`, `c`", "`a` or `b`", "`a`": the list wording of variant and field errors.
std::string one_of(const std::string_view* names, std::size_t count);

}  // namespace ploxa::wire_json
