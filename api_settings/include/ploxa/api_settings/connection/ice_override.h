// The host's ICE override: its own ICE servers and where they go beside the room's
// (`UserOverrideIceConfig` with its `IceConfigPlacement`), read strictly from the JSON the host
// hands to set-ICE-config, and its log form with every credential redacted (the lines that
// show it are uploaded). Plain values, any thread. Read by the exported interface, carried by
// the call manager, applied by the media session manager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/room.h"
#include "ploxa/result/result.h"

namespace ploxa::api_settings {

enum class IceConfigPlacement : std::uint8_t { Replace, Back, Front };

// "Replace", "Back", "Front".
std::string_view diagnostic_name(IceConfigPlacement placement);

// The host's own ICE servers; an absent placement means front. The transport policy is not
// the host's to choose: it comes from the room's ICE answer.
struct UserOverrideIceConfig {
  std::optional<IceConfigPlacement> placement;
  std::vector<core_types::room::IceServers> ice_servers;

  // From the host's JSON; the error is the text shown inside "Invalid ice config settings: ".
  static result::Result<UserOverrideIceConfig, std::string> try_from(const nlohmann::json& value);
  friend bool operator==(const UserOverrideIceConfig&, const UserOverrideIceConfig&) = default;
};

result::Result<IceConfigPlacement, std::string> placement_try_from(const nlohmann::json& value);

// Log forms. TURN user names and every credential are redacted: info lines are uploaded.
std::string redacted_diagnostic(const core_types::room::IceServers& server);
std::string redacted_diagnostic(const std::vector<core_types::room::IceServers>& servers);
std::string redacted_diagnostic(const std::optional<UserOverrideIceConfig>& override_config);

}  // namespace ploxa::api_settings
