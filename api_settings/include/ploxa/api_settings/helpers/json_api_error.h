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

// Messages that wrap an inner settings error in its debug form ("Invalid max quality {}").
std::string wrap(std::string_view prefix, const JsonApiError& inner, std::string_view suffix = {});

}  // namespace ploxa::api_settings::helpers
