// Helpers for the call data model tests: read a type from JSON text through the kit.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::core_types::testing {

// Reads `text` as a parsed value (repeated keys collapsed), in the given mode.
template <class T>
wire_json::Result<T> read_value(std::string_view text,
                                wire_json::ReadMode mode = wire_json::ReadMode::Buffered) {
  return wire_json::from_value<T>(nlohmann::json::parse(text), mode);
}

// The error message of a read that must fail, or "<ok>".
template <class T>
std::string error_of(const wire_json::Result<T>& result) {
  return result ? std::string("<ok>") : result.error().message();
}

inline std::string error_of(const wire_json::Status& status) {
  return status ? std::string("<ok>") : status.error().message();
}

}  // namespace ploxa::core_types::testing
