#include "ploxa/api_settings/connection/ice_override.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/core_types/room_json.h"

namespace ploxa::api_settings {

using common_utils::errors::debug_quote;
using core_types::room::IceServers;
using result::fail;

std::string_view diagnostic_name(IceConfigPlacement placement) {
  switch (placement) {
    case IceConfigPlacement::Replace:
      return "Replace";
    case IceConfigPlacement::Back:
      return "Back";
    case IceConfigPlacement::Front:
      return "Front";
  }
  return "Front";
}

result::Result<IceConfigPlacement, std::string> placement_try_from(const nlohmann::json& value) {
  if (!value.is_string()) {
    return fail(fmt::format("{} is not a string", helpers::debug_json(value)));
  }
  const auto& text = value.get_ref<const std::string&>();
  if (text == "replace") return IceConfigPlacement::Replace;
  if (text == "back") return IceConfigPlacement::Back;
  if (text == "front") return IceConfigPlacement::Front;
  return fail(fmt::format("{} is not one of 'replace', 'back', 'front'", debug_quote(text)));
}

result::Result<UserOverrideIceConfig, std::string> UserOverrideIceConfig::try_from(
    const nlohmann::json& value) {
  if (!value.is_object()) return fail(std::string("IceConfig is not an object"));
  // The transport policy is the room's to give, not the host's.
  auto strict = helpers::check_strict(value, {"placement", "iceServers"});
  if (!strict) return fail(strict.error().to_string());

  UserOverrideIceConfig out;
  if (auto placement = value.find("placement"); placement != value.end()) {
    auto read = placement_try_from(*placement);
    if (!read) return fail(std::move(read).error());
    out.placement = *read;
  }
  const auto servers = value.find("iceServers");
  if (servers == value.end()) return fail(std::string("iceServers key is missing"));
  if (!servers->is_array()) return fail(std::string("iceServers must be an array"));
  for (const auto& entry : *servers) {
    auto server = core_types::room::read_ice_servers_from_host(entry);
    if (!server) return fail(std::move(server).error().message);
    out.ice_servers.push_back(std::move(*server));
  }
  return out;
}

namespace {

bool is_turn_url(std::string_view url) {
  std::string scheme(url.substr(0, url.find(':')));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "turn" || scheme == "turns";
}

std::string optional_secret(const std::optional<std::string>& value, bool redact) {
  if (!value) return "None";
  return "Some(" + debug_quote(redact ? common_utils::log::redact_secret(*value) : *value) + ")";
}

}  // namespace

std::string redacted_diagnostic(const IceServers& server) {
  const bool turn = std::any_of(server.urls.begin(), server.urls.end(), is_turn_url);
  std::string urls;
  for (const auto& url : server.urls) {
    if (!urls.empty()) urls += ", ";
    urls += debug_quote(url);
  }
  // A TURN user name is as good as a password on servers with static accounts.
  return fmt::format("IceServers {{ username: {}, credential: {}, urls: [{}] }}",
                     optional_secret(server.username, turn || server.credential.has_value()),
                     optional_secret(server.credential, true), urls);
}

std::string redacted_diagnostic(const std::vector<IceServers>& servers) {
  std::string out;
  for (const auto& server : servers) {
    if (!out.empty()) out += ", ";
    out += redacted_diagnostic(server);
  }
  return "[" + out + "]";
}

std::string redacted_diagnostic(const std::optional<UserOverrideIceConfig>& override_config) {
  if (!override_config) return "None";
  const std::string placement =
      override_config->placement
          ? "Some(" + std::string(diagnostic_name(*override_config->placement)) + ")"
          : std::string("None");
  return "Some(UserOverrideIceConfig { placement: " + placement +
         ", ice_servers: " + redacted_diagnostic(override_config->ice_servers) + " })";
}

}  // namespace ploxa::api_settings
