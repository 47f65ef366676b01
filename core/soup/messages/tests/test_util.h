// Helpers of the SFU message tests: ids from text, and reading JSON text into a record as one
// comparable text (the record's diagnostic form, or "error: " and the failure's text).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ploxa/soup/messages/messages.h"

namespace ploxa::soup::messages::testing {

inline constexpr std::string_view kPeerA = "6f2a9b1c-3d4e-4f50-8a61-72b3c4d5e6f7";
inline constexpr std::string_view kPeerB = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";
inline constexpr std::string_view kStream = "c3df927c-f738-4471-a2b7-066fa7e95a6b";

inline core_types::PeerId peer(std::string_view text) {
  return core_types::PeerId::from_str(text).value();
}
inline api_settings::StreamId stream(std::string_view text) {
  return api_settings::StreamId::from_str(text).value();
}

template <class T>
std::string outcome(const wire_json::Result<T>& r) {
  if (!r) return "error: " + r.error().to_string();
  return debug_string(*r);
}

// Reads `json` as a parsed value (the signalling client's way), or as buffered content.
template <class T>
std::string read_as(std::string_view json, wire_json::ReadMode mode = wire_json::ReadMode::Value) {
  wire_json::Result<nlohmann::json> value = wire_json::parse_json(json);
  if (!value) return "bad test input: " + value.error().to_string();
  return outcome(wire_json::from_value<T>(*value, mode));
}

struct ReadCase {
  const char* label;
  const char* input;
  std::string expected;
};

template <class T>
void run_reads(const std::vector<ReadCase>& cases,
               wire_json::ReadMode mode = wire_json::ReadMode::Value) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_as<T>(c.input, mode), c.expected);
  }
}

}  // namespace ploxa::soup::messages::testing
