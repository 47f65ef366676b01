// The settings errors and strict object reading.
//
// `JsonApiError` is the one error every settings reader fails with: a message, shown to the
// host unchanged (display) or as `JsonApiError { message: "..." }` (debug) where an outer
// reader embeds it. `check_strict` refuses objects carrying keys a record does not allow and
// lists them. `debug_json` renders a JSON value the way the readers' messages quote one.
// Pure functions on plain values; any thread. Callers: every settings reader.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/wire_json/error.h"
#include "ploxa/wire_json/record.h"

namespace ploxa::api_settings::helpers {

struct JsonApiError {
  std::string message;

  static JsonApiError from(const wire_json::Error& error) { return {error.to_string()}; }
  const std::string& to_string() const { return message; }
  // JsonApiError { message: "..." }
  std::string debug_string() const;
  friend bool operator==(const JsonApiError&, const JsonApiError&) = default;
};

template <class T>
using ApiResult = common_utils::errors::Result<T, JsonApiError>;

inline common_utils::errors::Failure<JsonApiError> api_error(std::string message) {
  return {JsonApiError{std::move(message)}};
}

inline common_utils::errors::Failure<JsonApiError> fail(const JsonApiError& error) {
  return {error};
}

// The quoted form of a text: "a\"b", control characters and combining marks escaped.
std::string quote_text(std::string_view text);
// ["a", "b"]
std::string list_form(const std::vector<std::string>& items);

struct StrictlyParsedObjectError {
  std::vector<std::string> allowed;
  std::vector<std::string> rejected;
  // "Object contains unknown keys: [...]. Allowed keys: [...]"
  std::string to_string() const;
};

// Fails when `object` holds keys outside `allowed`; the rejected keys come in byte order.
// The caller has already made sure the value is an object.
[[nodiscard]] ApiResult<void> check_strict(const nlohmann::json& object,
                                           std::initializer_list<std::string_view> allowed);

// Null, Bool(true), Number(5), String("x"), Array [..], Object {"k": ..}.
std::string debug_json(const nlohmann::json& value);

// "'a', 'b', 'c'": the names of a described enumeration as the settings errors list them.
template <class E>
std::string choices() {
  std::string out;
  for (std::string_view name : wire_json::enum_table<E>().names) {
    out += (out.empty() ? "'" : ", '") + std::string(name) + "'";
  }
  return out;
}

// A described enumeration from one of its names: "<value> is not a string",
// "\"x\" is not one of 'a', 'b'".
template <class E>
ApiResult<E> read_enum(const nlohmann::json& value) {
  if (!value.is_string()) return api_error(debug_json(value) + " is not a string");
  const auto& text = value.get_ref<const std::string&>();
  const auto& table = wire_json::enum_table<E>();
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    if (text == table.names[i]) return table.values[i];
  }
  return api_error(quote_text(text) + " is not one of " + choices<E>());
}

// Messages that wrap an inner settings error in its debug form ("Invalid max quality {}").
std::string wrap(std::string_view prefix, const JsonApiError& inner, std::string_view suffix = {});

}  // namespace ploxa::api_settings::helpers
