// The call client's lifecycle state, `CallState`: Initialized, Joining, Joined, and
// Leaving/Left with an optional error text. Owned by the call manager, copied to getters
// and rendered in "call-state-updated". Not the presence record's call state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploxa::core_types {

struct CallState {
  enum class Kind : std::uint8_t { Initialized, Joining, Joined, Leaving, Left };

  Kind kind = Kind::Initialized;
  std::optional<std::string> error;  // only for Leaving and Left

  static CallState initialized() { return {Kind::Initialized, std::nullopt}; }
  static CallState joining() { return {Kind::Joining, std::nullopt}; }
  static CallState joined() { return {Kind::Joined, std::nullopt}; }
  static CallState leaving(std::optional<std::string> error = std::nullopt) {
    return {Kind::Leaving, std::move(error)};
  }
  static CallState left(std::optional<std::string> error = std::nullopt) {
    return {Kind::Left, std::move(error)};
  }

  // "initialized", "joining", "joined", "leaving", "left".
  std::string_view as_user_facing_str() const;
  // "Joined", or Left { error: None } / Left { error: Some("...") }.
  std::string debug_string() const;

  friend bool operator==(const CallState&, const CallState&) = default;
};

}  // namespace ploxa::core_types
