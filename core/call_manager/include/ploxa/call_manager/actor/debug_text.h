// Diagnostic renderings of the values the call manager carries: answers in the "undelivered
// answer" log lines and the record form of events ("Name { field: value, ... }").
//
// `debug_text(v)` picks the value's own rendering: `diagnostic()`, `debug_string()`, a free
// `debug_string(v)` or `to_debug_string(v)` found by lookup, then the standard shapes
// (texts quoted, numbers, optionals as Some/None, results as Ok/Err, unit as "()"). Values
// with none of these render as their type's absence of detail, "..".
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/errors/result.h"

namespace ploxa::call_manager {

// The empty answer.
using Unit = std::monostate;

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<common_utils::errors::Result<T, E>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class... R>
struct IsMap<std::map<K, V, R...>> : std::true_type {};
template <class K, class V, class... R>
struct IsMap<std::unordered_map<K, V, R...>> : std::true_type {};
}  // namespace detail

template <class T>
std::string debug_text(const T& value);

namespace detail {
template <class T>
std::string debug_text_impl(const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::monostate>) {
    return "()";
  } else if constexpr (requires { value.dump(); }) {
    return value.dump();  // a JSON value, before its implicit conversions are considered
  } else if constexpr (std::is_same_v<U, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<U>) {
    return fmt::format("{}", value);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return common_utils::errors::debug_quote(std::string(std::string_view(value)));
  } else if constexpr (requires { value.diagnostic(); }) {
    return value.diagnostic();
  } else if constexpr (requires { value.debug_string(); }) {
    return value.debug_string();
  } else if constexpr (requires { debug_string(value); }) {
    return debug_string(value);
  } else if constexpr (requires { to_debug_string(value); }) {
    return to_debug_string(value);
  } else if constexpr (IsOptional<U>::value) {
    return value ? "Some(" + debug_text(*value) + ")" : std::string("None");
  } else if constexpr (IsResult<U>::value) {
    return value.ok() ? "Ok(" + debug_text(value.value()) + ")"
                      : "Err(" + debug_text(value.error()) + ")";
  } else if constexpr (IsVector<U>::value) {
    std::string out = "[";
    for (const auto& item : value) out += (out.size() > 1 ? ", " : "") + debug_text(item);
    return out + "]";
  } else if constexpr (IsMap<U>::value) {
    std::string out = "{";
    for (const auto& [k, v] : value) {
      out += (out.size() > 1 ? ", " : "") + debug_text(k) + ": " + debug_text(v);
    }
    return out + "}";
  } else {
    return "..";
  }
}
}  // namespace detail

template <class T>
std::string debug_text(const T& value) {
  return detail::debug_text_impl(value);
}

// "Name" for a record without fields, else "Name { a: 1, b: \"x\" }".
std::string record_debug_text(
    std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields);

// A member whose text may hold a credential (a SIP address, an ICE override), listed in
// `PLOXA_DEBUG_FIELDS` as `redacted(member)`: its type's own `redacted_diagnostic`, else its
// text (a JSON value's dump) through `redact_secret`; an optional stays Some/None around it.
template <class T>
struct Redacted {
  const T& value;
};
template <class T>
Redacted<T> redacted(const T& value) {
  return {value};
}

namespace detail {
std::string redact_secret_text(std::string_view text);

// The record form from the list's spelling ("a, redacted(b)") and the members' texts, in order.
std::string listed_record_debug_text(std::string_view name, std::string_view names,
                                     std::initializer_list<std::string> texts);

template <class... T>
std::string fields_debug_text(std::string_view name, std::string_view names, const T&... values) {
  return listed_record_debug_text(name, names, {debug_text(values)...});
}
}  // namespace detail

template <class T>
std::string debug_string(const Redacted<T>& member) {
  const T& value = member.value;
  if constexpr (requires { redacted_diagnostic(value); }) {
    return redacted_diagnostic(value);
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? "Some(" + debug_string(redacted(*value)) + ")" : std::string("None");
  } else if constexpr (requires { value.dump(); }) {
    return detail::redact_secret_text(value.dump());
  } else {
    return detail::redact_secret_text(value);
  }
}

}  // namespace ploxa::call_manager

// Inside a record with `kName`: defines `debug_string()` as the record form of the listed
// members, in order, each named once ("Name { a: .., b: .. }", "Name" for none). Each member
// renders through `debug_text`.
#define PLOXA_DEBUG_FIELDS(...)                              \
  std::string debug_string() const {                         \
    return ::ploxa::call_manager::detail::fields_debug_text( \
        kName, #__VA_ARGS__ __VA_OPT__(, ) __VA_ARGS__);     \
  }
