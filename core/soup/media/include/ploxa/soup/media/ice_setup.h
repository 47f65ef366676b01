// Building the ICE configuration of the media session manager's transports.
//
// `get_peer_connection_setup` runs inside the transport-creating actions on the manager's
// queue thread and decides, from the manager's `PloxaPCConfig`, the ICE servers handed to the
// media client library: the host's override when it says "replace"; else the room-lookup
// service's ICE endpoint, the room's own ICE configuration or the default STUN server, with
// the override placed in front or behind. The result is cached for an hour of monotonic time.
// It never fails: a failed fetch falls back to the room's servers.
//
// Time and the fetch are injected (`IceSetupDeps`) so tests run on a manual clock against a
// fake service; the real fetch is an HTTPS GET through the host's optional proxy.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ploxa/soup/media/pc_config.h"

namespace ploxa::soup::media {

// The service's answer, or nothing after any failure (transport, status, JSON).
using IceConfigFetch = std::function<boost::asio::awaitable<std::optional<SfuIceConfig>>(
    std::string url, std::optional<std::string> proxy_url)>;

struct IceSetupDeps {
  std::function<MonotonicTime()> now = [] { return std::chrono::steady_clock::now(); };
  IceConfigFetch fetch;  // unset: the HTTPS GET of the room-lookup service
};

// The service's ICE endpoint for the room: "<base>/rooms/ice/<domain>/<room>", domain and
// room percent-encoded as path segments.
std::string ice_service_url(const common_utils::url::UrlParameters& parameters);

// The assembled list after the service answered with `answer` (absent: no answer), before
// any caching: the service's servers and policy, else the room's servers or the default
// server, with the override merged in front or behind and its policy, when it has one, in
// place of the service's.
IceConfig assemble_ice_config(const PloxaPCConfig& config,
                              const std::optional<SfuIceConfig>& answer);

boost::asio::awaitable<IceConfig> get_peer_connection_setup(PloxaPCConfig& config,
                                                            IceSetupDeps deps = {});

}  // namespace ploxa::soup::media
