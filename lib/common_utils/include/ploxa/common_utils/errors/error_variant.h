// Building blocks of the error types: tagged variants with exact texts and diagnostic forms.
//
// Every error type is an `ErrorVariant` over its alternatives, in declaration order. Each
// alternative is declared once, as a member type of a cases struct that also lists the order;
// the error type derives from `ErrorOf<Cases>`, so callers name `HttpError::Get`:
//
//   struct HttpErrorCases {
//     using Get = Wrapped<"Get", BoxedError, "GET failed: ">;
//     using IoError = Wrapped<"IoError", BoxedError, "IO error: ">;
//     using Alternatives = ErrorVariant<Get, IoError>;
//   };
//   class HttpError : public ErrorOf<HttpErrorCases> {
//    public:
//     using ErrorOf::ErrorOf;
//   };
//
// An alternative is one of:
//   - `Fixed<Name, Text>`: no payload, a fixed sentence;
//   - `Wrapped<Name, Payload, Prefix>`: another error, whose text is shown after `Prefix`
//     (empty by default: the payload's text unchanged);
//   - `TextPayload<Name, Prefix>`: one piece of text shown after `Prefix`;
//   - a hand-written struct with `text()` and `diagnostic()` for the few odd ones.
// The diagnostic form is the alternative's name, then the payload's diagnostic form in
// parentheses. Errors are plain values: copy, compare, return them; nothing is thrown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ploxa/common_utils/errors/diagnostic.h"

namespace ploxa::common_utils::errors {

// A string literal usable as a template argument.
template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString(const char (&text)[N]) {  // NOLINT(google-explicit-constructor)
    std::copy_n(text, N, chars);
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <FixedString Name, FixedString Text>
struct Fixed {
  static constexpr std::string_view name() { return Name.view(); }
  std::string text() const { return std::string(Text.view()); }
  std::string diagnostic() const { return std::string(Name.view()); }
  friend bool operator==(const Fixed&, const Fixed&) = default;
};

template <FixedString Name, class Payload, FixedString Prefix = "">
struct Wrapped {
  Payload error;

  static constexpr std::string_view name() { return Name.view(); }
  std::string text() const { return std::string(Prefix.view()) + error.text(); }
  std::string diagnostic() const {
    return std::string(Name.view()) + "(" + error.diagnostic() + ")";
  }
  friend bool operator==(const Wrapped&, const Wrapped&) = default;
};

// One piece of text (a name, a port, a scheme), shown after `Prefix`.
template <FixedString Name, FixedString Prefix>
struct TextPayload {
  std::string value;

  std::string text() const { return std::string(Prefix.view()) + value; }
  std::string diagnostic() const {
    return std::string(Name.view()) + "(" + debug_quote(value) + ")";
  }
  friend bool operator==(const TextPayload&, const TextPayload&) = default;
};

class BoxedError;

namespace detail {
template <class A>
struct PayloadOf {
  using type = void;
};
template <FixedString Name, class Payload, FixedString Prefix>
struct PayloadOf<Wrapped<Name, Payload, Prefix>> {
  using type = Payload;
};

template <class P, class A>
inline constexpr bool wraps = !std::is_void_v<typename PayloadOf<A>::type> &&
                              !std::is_same_v<typename PayloadOf<A>::type, BoxedError> &&
                              std::is_convertible_v<P, typename PayloadOf<A>::type>;

template <class P, class... As>
struct FirstWrapper {
  using type = void;
};
template <class P, class A, class... As>
struct FirstWrapper<P, A, As...> {
  using type = std::conditional_t<wraps<P, A>, A, typename FirstWrapper<P, As...>::type>;
};

// An alternative itself, or a payload several alternatives take, has no wrapper.
template <class P, class... As>
using WrapperOf =
    std::conditional_t<!(std::is_same_v<P, As> || ...) && ((wraps<P, As> ? 1 : 0) + ... + 0) == 1,
                       typename FirstWrapper<P, As...>::type, void>;
}  // namespace detail

// The variant shared by most domain errors.
using OperationInterrupted = Fixed<"OperationInterrupted", "Operation interrupted">;

template <class... Alternatives>
class ErrorVariant {
 public:
  using Value = std::variant<Alternatives...>;

  template <class A>
  requires(std::is_same_v<std::remove_cvref_t<A>, Alternatives> || ...)
      ErrorVariant(A&& alternative)  // NOLINT(google-explicit-constructor)
      : value_(std::forward<A>(alternative)) {}

  // The host-facing sentence.
  std::string text() const {
    return std::visit([](const auto& alternative) { return alternative.text(); }, value_);
  }
  // The debugging notation, for log lines only.
  std::string diagnostic() const {
    return std::visit([](const auto& alternative) { return alternative.diagnostic(); }, value_);
  }

  template <class A>
  bool holds() const {
    return std::holds_alternative<A>(value_);
  }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&value_);
  }
  const Value& value() const { return value_; }

  // The one `Wrapped` alternative whose payload a `P` converts to (BoxedError payloads left
  // out: anything converts to those); void when there is none or more than one.
  template <class P>
  using WrapperOf = detail::WrapperOf<P, Alternatives...>;

  friend bool operator==(const ErrorVariant&, const ErrorVariant&) = default;

 private:
  Value value_;
};

// An error type over the alternatives declared in `Cases` (see the top of this file).
template <class Cases>
class ErrorOf : public Cases, public Cases::Alternatives {
 public:
  using Variant = typename Cases::Alternatives;
  using Variant::Variant;
};

}  // namespace ploxa::common_utils::errors
