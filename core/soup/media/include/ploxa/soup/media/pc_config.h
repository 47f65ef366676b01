// The peer-connection configuration of the media session manager and the ICE servers of its
// transports.
//
// `PloxaPCConfig` is the manager's `pc_config`: the room's URL parameters and ICE
// configuration from the join answer, the host's proxy URL and its ICE override, and the last
// built `IceConfig` with the monotonic time it was built. It lives in the manager's state and
// is touched only on the manager's queue thread, so it has no lock. The setters drop the
// cached configuration whenever what it was built from changes; otherwise a built
// configuration is kept for one hour.
//
// `get_peer_connection_setup` (ice_setup.h) turns it into the ICE configuration handed to the
// media client library; the readers here check the host's override (`UserOverrideIceConfig`)
// and the room-lookup service's ICE answer (`SfuIceConfig`).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/connection/ice_override.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/result/result.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::media {

using core_types::room::IceConfig;
using core_types::room::IceServers;
using MonotonicTime = std::chrono::steady_clock::time_point;

// The host's override is the settings model's record.
using api_settings::diagnostic_name;
using api_settings::IceConfigPlacement;
using api_settings::placement_try_from;
using api_settings::redacted_diagnostic;
using api_settings::UserOverrideIceConfig;

// The answer of the room-lookup service's ICE endpoint.
struct SfuIceConfig {
  IceConfig ice_config;
  friend bool operator==(const SfuIceConfig&, const SfuIceConfig&) = default;
};

constexpr auto wire_record(wire_json::Tag<SfuIceConfig>) {
  using namespace wire_json;
  using T = SfuIceConfig;
  return record<T>("SfuIceConfig", field<&T::ice_config>("iceConfig"));
}

// The service's answer from its body text.
wire_json::Result<SfuIceConfig> read_sfu_ice_config(std::string_view text);

// The last resort: one public STUN server, without user name or credential.
// PLOXA_DEFAULT_STUN_URL when set, else the public default.
IceServers default_ice_server();

// Log forms. TURN user names and every credential are redacted: info lines are uploaded.
std::string redacted_diagnostic(const IceConfig& config);
std::string redacted_diagnostic(const SfuIceConfig& answer);

struct CachedIceConfig {
  IceConfig config;
  MonotonicTime built_at;
};

class PloxaPCConfig {
 public:
  static constexpr std::chrono::seconds kCacheLifetime{3600};

  // From the join answer: the room URL's parameters and the room information's STUN list and
  // ICE configuration.
  void update_room(common_utils::url::UrlParameters url_parameters,
                   std::vector<std::string> stun_urls, IceConfig room_ice_config);
  void update_proxy_url(std::optional<std::string> proxy_url);
  void update_user_override(std::optional<UserOverrideIceConfig> user_override);

  const std::optional<common_utils::url::UrlParameters>& url_parameters() const {
    return url_parameters_;
  }
  const std::vector<std::string>& stun_urls() const { return stun_urls_; }
  const std::optional<std::string>& proxy_url() const { return proxy_url_; }
  const IceConfig& room_ice_config() const { return room_ice_config_; }
  const std::optional<UserOverrideIceConfig>& user_override() const { return user_override_; }

  // The cached configuration while it is younger than an hour at `now`.
  std::optional<IceConfig> fresh_cache(MonotonicTime now) const;
  void store_cache(IceConfig config, MonotonicTime now);
  bool has_cache() const { return cached_ice_config_.has_value(); }

 private:
  std::optional<common_utils::url::UrlParameters> url_parameters_;
  std::vector<std::string> stun_urls_;
  std::optional<CachedIceConfig> cached_ice_config_;
  std::optional<std::string> proxy_url_;
  IceConfig room_ice_config_;
  std::optional<UserOverrideIceConfig> user_override_;
};

}  // namespace ploxa::soup::media
