/*
 * Works out the ICE servers for a peer connection. A fresh cache entry answers at once, and a user
 * override with Replace placement is used as it stands. Otherwise the ICE service is asked, and
 * assemble_ice_config combines its answer, the room's config and the user's servers. A failed
 * fetch is not an error here, as the next source steps in, and that fallback result is cached like
 * any other.
 */
#include "ploxa/soup/media/ice_setup.h"

#include <utility>

#include "ploxa/common_utils/http/get.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::soup::media {
namespace {

constexpr std::string_view kLogTarget = "ploxa_core::soup::sfu::mediasoup_manager";

boost::asio::awaitable<std::optional<SfuIceConfig>> fetch_over_https(
    std::string url, std::optional<std::string> proxy_url) {
  auto answer = co_await common_utils::http::get_maybe_proxying<SfuIceConfig>(std::move(url), {},
                                                                              std::move(proxy_url));
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace

std::string ice_service_url(const common_utils::url::UrlParameters& parameters) {
  return common_utils::url::ice_config_url(parameters);
}

IceConfig assemble_ice_config(const PloxaPCConfig& config,
                              const std::optional<SfuIceConfig>& answer) {
  IceConfig out;
  // The first source with servers wins and the lists are not mixed: service, room, then the
  // default server. An answer with an empty list counts as none. From the room only the servers
  // are copied, while the service's config is taken whole.
  if (answer && !answer->ice_config.ice_servers.empty()) {
    out = answer->ice_config;
  } else if (!config.room_ice_config().ice_servers.empty()) {
    out.ice_servers = config.room_ice_config().ice_servers;
  } else {
    out.ice_servers = {default_ice_server()};
  }
  const auto& user = config.user_override();
  if (!user) return out;
  auto& list = out.ice_servers;
  // With a base list of a, b and a user server u, Back gives a, b, u, and any other placement
  // gives u, a, b.
  if (user->placement == IceConfigPlacement::Back) {
    list.insert(list.end(), user->ice_servers.begin(), user->ice_servers.end());
  } else {
    list.insert(list.begin(), user->ice_servers.begin(), user->ice_servers.end());
  }
  return out;
}

boost::asio::awaitable<IceConfig> get_peer_connection_setup(PloxaPCConfig& config,
                                                            IceSetupDeps deps) {
  if (auto cached = config.fresh_cache(deps.now())) co_return std::move(*cached);

  const auto& user = config.user_override();
  if (user && user->placement == IceConfigPlacement::Replace) {
    PLOXA_INFO(kLogTarget, "get_peer_connection_setup, replacing ice config {}",
               redacted_diagnostic(user));
    IceConfig replaced{user->ice_servers, std::nullopt};
    config.store_cache(replaced, deps.now());
    co_return replaced;
  }

  std::optional<SfuIceConfig> answer;
  // Without URL parameters there is no service to ask, so the answer stays empty.
  if (config.url_parameters()) {
    IceConfigFetch fetch = deps.fetch ? deps.fetch : IceConfigFetch(fetch_over_https);
    answer = co_await fetch(ice_service_url(*config.url_parameters()), config.proxy_url());
    if (answer) {
      PLOXA_INFO(kLogTarget, "get_updated_ploxa_ice_config, sfu_ice_config {}",
                 redacted_diagnostic(*answer));
    }
  }

  IceConfig result = assemble_ice_config(config, answer);
  // The clock is read again, so the entry's age does not include the time the fetch took.
  config.store_cache(result, deps.now());
  PLOXA_INFO(kLogTarget, "get_peer_connection_setup, result {}", redacted_diagnostic(result));
  co_return result;
}

}  // namespace ploxa::soup::media
