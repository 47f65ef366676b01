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

}  // namespace ploxa::call_manager
