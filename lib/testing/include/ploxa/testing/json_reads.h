// Helpers of the record tests: read records from JSON given as text, render them back.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::wire_json::testing {

// Reads `text` as a JSON value first (repeated keys keep the last), then as a `T`.
template <class T>
wire_json::Result<T> read_value(std::string_view text,
                                wire_json::ReadMode mode = wire_json::ReadMode::Value) {
  return wire_json::from_value<T>(nlohmann::json::parse(text), mode);
}

// The error text of a failed read, or "ok".
template <class T>
std::string outcome(const wire_json::Result<T>& result) {
  return result ? std::string("ok") : result.error().to_string();
}

// The engine-facing rendering: a JSON value, keys in ascending order.
template <class T>
std::string value_text(const T& record) {
  return wire_json::to_value(record).dump();
}

}  // namespace ploxa::wire_json::testing
