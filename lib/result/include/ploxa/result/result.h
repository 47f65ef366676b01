// `Result<T, E>`: a value or a typed error, the return type of everything that can fail.
//
// Failures are values, never exceptions: a function returns `Result<T, E>` and the caller
// must look at it ([[nodiscard]]). A failure is the error itself where that reads plainly, or
// `fail(error)` where the error type could be mistaken for the value:
//
//   Result<int, HttpError> parse(...) { if (bad) return fail(HttpError{...}); return 42; }
//   wire_json::Status read(Cursor c, ...) { if (bad) return c.invalid_type("a map"); ... }
//
// `Result<void, E>` carries no value; a default-constructed one is a success. Every layer
// names its own error type and usually an alias: `wire_json::Result<T>` and
// `wire_json::Status` (the kit's `Error`), `errors::Result<T, E>` (the call errors),
// `helpers::ApiResult<T>` (the settings errors). Header-only; no state.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ploxa::result {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::remove_cvref_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) requires(!std::is_same_v<T, E>)                        // NOLINT
      : state_(std::in_place_index<1>, std::move(error)) {}
  template <class G>
  requires std::is_constructible_v<E, G> Result(
      Failure<G> failure)  // NOLINT(google-explicit-constructor)
      : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  template <class G>
  requires std::is_constructible_v<E, G> Result(
      Failure<G> failure)  // NOLINT(google-explicit-constructor)
      : error_(E(std::move(failure.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return *std::move(error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace ploxa::result
