/*
 * Holds the error texts and the small value readers that the settings code shares. Unsigned
 * integers can be read from a wire_json cursor or from an nlohmann value, and both overloads apply
 * the same limits and texts, so a field fails alike on either path. Unknown keys are collected in
 * a StrictlyParsedObjectError, whose to_string words the message for both check_strict and
 * unknown_keys_error.
 */
#include "ploxa/api_settings/helpers/json_api_error.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ploxa/api_settings/helpers/fields.h"
#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/wire_json/debug_json.h"

namespace ploxa::api_settings::helpers {

std::string quote_text(std::string_view text) {
  return wire_json::debug_quote(text);
}

// Two items give ["a", "b"] and no items give [].
std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_text(items[i]);
  }
  return out + "]";
}

std::string JsonApiError::debug_string() const {
  return "JsonApiError { message: " + quote_text(message) + " }";
}

// A misspelt member reads as: Object contains unknown keys: ["strenght"]. Allowed keys:
// ["processor", "strength"].
std::string StrictlyParsedObjectError::to_string() const {
  return fmt::format("Object contains unknown keys: {}. Allowed keys: {}", list_form(rejected),
                     list_form(allowed));
}

// The caller must already know that the value is an object: for an array, items() yields the
// indices as keys, and these would be reported as unknown. The loop runs to the end so that one
// message names all the rejected keys.
ApiResult<void> check_strict(const nlohmann::json& object,
                             std::initializer_list<std::string_view> allowed) {
  StrictlyParsedObjectError error;
  // nlohmann keeps object keys in byte order, which is the order the rejected keys take.
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      error.rejected.push_back(key);
    }
  }
  if (error.rejected.empty()) return {};
  for (std::string_view key : allowed) error.allowed.emplace_back(key);
  return api_error(error.to_string());
}

wire_json::Error unknown_keys_error(wire_json::Cursor c, const std::vector<std::string>& rejected,
                                    const std::vector<std::string_view>& allowed) {
  // The braces follow the struct's order, allowed before rejected. Rejected keys are printed in
  // the order given, so a caller that wants the byte order of check_strict has to sort them first.
  StrictlyParsedObjectError error{{allowed.begin(), allowed.end()}, rejected};
  return c.custom(error.to_string());
}

wire_json::Status read_uint(wire_json::Cursor c, std::uint64_t& out, std::uint64_t max,
                            std::string_view field, std::string_view message) {
  const wire_json::Node& n = c.node();
  // Only integers written as such; 30.0 is refused like a string.
  if (n.kind() == wire_json::Node::Kind::UInt) {
    // This test comes before the one against max, so a number beyond the signed 64-bit range gets
    // the general message. With max 100, 101 is reported as more than 100, but 9223372036854775808
    // gets the caller's message. On each failing path out keeps its old value.
    if (n.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return c.custom(std::string(message));
    }
    if (n.as_uint() > max) {
      return c.custom(
          fmt::format("`{}` is out of range: {} is more than {}", field, n.as_uint(), max));
    }
    out = n.as_uint();
    return {};
  }
  if (n.kind() == wire_json::Node::Kind::Int) {
    return c.custom(fmt::format("`{}` is out of range: {} is negative", field, n.as_int()));
  }
  return c.custom(std::string(message));
}

std::string debug_json(const nlohmann::json& value) {
  return wire_json::debug_json(value);
}

// The inner error is embedded in its debug form, so the result contains JsonApiError { message:
// ... } between prefix and suffix.
std::string wrap(std::string_view prefix, const JsonApiError& inner, std::string_view suffix) {
  return std::string(prefix) + inner.debug_string() + std::string(suffix);
}

// Nothing is coerced: 0, 1 and "true" are refused.
ApiResult<bool> read_bool(const nlohmann::json& value, std::string_view message) {
  if (!value.is_boolean()) return api_error(std::string(message));
  return value.get<bool>();
}

// Mirrors the cursor overload, including the order of its tests; a change to a limit or a text has
// to be made in both.
ApiResult<std::uint64_t> read_uint(const nlohmann::json& value, std::uint64_t max,
                                   std::string_view field, std::string_view message) {
  // Only integers written as such; 30.0 is refused like a string.
  if (value.is_number_unsigned()) {
    std::uint64_t v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return api_error(std::string(message));
    }
    if (v <= max) return v;
    return api_error(fmt::format("`{}` is out of range: {} is more than {}", field, v, max));
  }
  if (value.is_number_integer()) {
    return api_error(
        fmt::format("`{}` is out of range: {} is negative", field, value.get<std::int64_t>()));
  }
  return api_error(std::string(message));
}

// Integers are accepted as well and converted, which can round those above 2^53.
ApiResult<double> read_f64(const nlohmann::json& value, std::string_view message) {
  if (!value.is_number()) return api_error(std::string(message));
  return value.get<double>();
}

}  // namespace ploxa::api_settings::helpers
