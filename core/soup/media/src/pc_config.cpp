#include "ploxa/soup/media/pc_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/core_types/room_json.h"

namespace ploxa::soup::media {

using common_utils::errors::debug_quote;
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
    return fail(fmt::format("{} is not a string", api_settings::helpers::debug_json(value)));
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
  auto strict = api_settings::helpers::check_strict(value, {"placement", "iceServers"});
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

wire_json::Result<SfuIceConfig> read_sfu_ice_config(std::string_view text) {
  return wire_json::from_text<SfuIceConfig>(text);
}

// A setting with the public default, so tests, demos and closed networks keep their ICE
// traffic on their own server.
IceServers default_ice_server() {
  const char* url = std::getenv("PLOXA_DEFAULT_STUN_URL");
  return IceServers{std::nullopt,
                    std::nullopt,
                    {url != nullptr && *url != '\0' ? url : "stun:stun.l.google.com:19302"}};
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

std::string server_list(const std::vector<IceServers>& servers) {
  std::string out;
  for (const auto& server : servers) {
    if (!out.empty()) out += ", ";
    out += redacted_diagnostic(server);
  }
  return "[" + out + "]";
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

std::string redacted_diagnostic(const IceConfig& config) {
  return fmt::format(
      "IceConfig {{ ice_servers: {}, ice_transport_policy: {} }}", server_list(config.ice_servers),
      config.ice_transport_policy ? "Some(" + debug_quote(*config.ice_transport_policy) + ")"
                                  : std::string("None"));
}

std::string redacted_diagnostic(const SfuIceConfig& answer) {
  return "SfuIceConfig { ice_config: " + redacted_diagnostic(answer.ice_config) + " }";
}

std::string redacted_diagnostic(const std::optional<UserOverrideIceConfig>& override_config) {
  if (!override_config) return "None";
  const std::string placement =
      override_config->placement
          ? "Some(" + std::string(diagnostic_name(*override_config->placement)) + ")"
          : std::string("None");
  const auto& policy = override_config->ice_transport_policy;
  return "Some(UserOverrideIceConfig { placement: " + placement +
         ", ice_servers: " + server_list(override_config->ice_servers) +
         ", ice_transport_policy: " + (policy ? "Some(" + debug_quote(*policy) + ")" : "None") +
         " })";
}

void PloxaPCConfig::update_room(common_utils::url::UrlParameters url_parameters,
                                std::vector<std::string> stun_urls, IceConfig room_ice_config) {
  // A cache built for another room would hand this room's transports the wrong servers.
  if (url_parameters_ != url_parameters || room_ice_config_ != room_ice_config) {
    cached_ice_config_.reset();
  }
  url_parameters_ = std::move(url_parameters);
  stun_urls_ = std::move(stun_urls);
  room_ice_config_ = std::move(room_ice_config);
}

void PloxaPCConfig::update_proxy_url(std::optional<std::string> proxy_url) {
  if (proxy_url_ != proxy_url) cached_ice_config_.reset();
  proxy_url_ = std::move(proxy_url);
}

void PloxaPCConfig::update_user_override(std::optional<UserOverrideIceConfig> user_override) {
  if (user_override_ != user_override) cached_ice_config_.reset();
  user_override_ = std::move(user_override);
}

std::optional<IceConfig> PloxaPCConfig::fresh_cache(MonotonicTime now) const {
  if (!cached_ice_config_) return std::nullopt;
  if (now - cached_ice_config_->built_at >= kCacheLifetime) return std::nullopt;
  return cached_ice_config_->config;
}

void PloxaPCConfig::store_cache(IceConfig config, MonotonicTime now) {
  cached_ice_config_ = CachedIceConfig{std::move(config), now};
}

}  // namespace ploxa::soup::media
