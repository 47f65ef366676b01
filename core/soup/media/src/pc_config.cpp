/*
 * Keeps the inputs that shape a room's ICE configuration, together with a timed cache of the
 * configuration built from them. The updaters drop the cache when a compared input differs, and
 * fresh_cache and store_cache take the time from their caller. The free functions parse the SFU's
 * answer, supply the default STUN server and write configurations as diagnostic text.
 */
#include "ploxa/soup/media/pc_config.h"


#include <fmt/format.h>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/core_types/room_json.h"

namespace ploxa::soup::media {

using common_utils::errors::debug_quote;

wire_json::Result<SfuIceConfig> read_sfu_ice_config(std::string_view text) {
  return wire_json::from_text<SfuIceConfig>(text);
}

// A setting with the public default, so tests, demos and closed networks keep their ICE
// traffic on their own server.
IceServers default_ice_server() {
  auto url = common_utils::process_environment()->default_stun_url;
  return IceServers{std::nullopt, std::nullopt, {url.value_or("stun:stun.l.google.com:19302")}};
}

// The servers go through their own redacting overload, while the transport policy is written out
// as it stands.
std::string redacted_diagnostic(const IceConfig& config) {
  return fmt::format("IceConfig {{ ice_servers: {}, ice_transport_policy: {} }}",
                     redacted_diagnostic(config.ice_servers),
                     config.ice_transport_policy
                         ? "Some(" + debug_quote(*config.ice_transport_policy) + ")"
                         : std::string("None"));
}

std::string redacted_diagnostic(const SfuIceConfig& answer) {
  return "SfuIceConfig { ice_config: " + redacted_diagnostic(answer.ice_config) + " }";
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
  // The comparison has to come before the assignment; afterwards old and new would be equal and a
  // stale cache would survive.
  if (proxy_url_ != proxy_url) cached_ice_config_.reset();
  proxy_url_ = std::move(proxy_url);
}

void PloxaPCConfig::update_user_override(std::optional<UserOverrideIceConfig> user_override) {
  if (user_override_ != user_override) cached_ice_config_.reset();
  user_override_ = std::move(user_override);
}

std::optional<IceConfig> PloxaPCConfig::fresh_cache(MonotonicTime now) const {
  if (!cached_ice_config_) return std::nullopt;
  // An entry whose age equals kCacheLifetime already counts as expired.
  if (now - cached_ice_config_->built_at >= kCacheLifetime) return std::nullopt;
  return cached_ice_config_->config;
}

// Replaces an earlier entry and starts its lifetime again at `now`, which must come from the same
// clock that fresh_cache is given.
void PloxaPCConfig::store_cache(IceConfig config, MonotonicTime now) {
  cached_ice_config_ = CachedIceConfig{std::move(config), now};
}

}  // namespace ploxa::soup::media
