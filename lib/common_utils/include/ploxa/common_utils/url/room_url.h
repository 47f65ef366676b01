// Meeting URLs: the room parameters, the service environment and the proxy rewrites.
//
// `process_url` turns the host's meeting URL into `UrlParameters` (host, port, customer
// domain, room name, region-detection bypass). From the meeting host the environment
// helpers pick the gateway that answers the room lookup, the ICE-configuration fetch and
// the available-worker lookup, and build those request URLs with the customer domain and
// room name percent-encoded as path segments. The proxy rewrites route HTTPS and WSS URLs
// through the host's optional proxy URL.
//
// The gateways and the host names that tell production, release and staging apart are
// deployment settings (`EnvironmentSettings`); the defaults are neutral placeholders.
//
// Pure functions apart from the info lines of the proxy rewrites (which never show the
// proxy's user or password); callable from any thread. Called by the join and
// call-configuration requests, the room lookup, the media transports and the signalling
// client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/errors/url_parse_error.h"

namespace ploxa::common_utils::url {

struct UrlParameters {
  std::string host;
  std::uint16_t port = 0;
  std::string cdmn;
  std::string room;
  bool bypass_region_detection = false;

  bool operator==(const UrlParameters&) const = default;
};

std::string to_debug_string(const UrlParameters& parameters);

using errors::UrlParseError;

[[nodiscard]] errors::Result<UrlParameters, UrlParseError> process_url(
    std::string_view meeting_url);

// Deployment configuration of the maker's service. Host names are compared byte-wise.
struct EnvironmentSettings {
  std::string production_gateway = "https://gateway.ploxa.example";
  std::string release_gateway = "https://gateway.release.ploxa.example";
  std::string staging_gateway = "https://gateway.staging.ploxa.example";
  // Each begins with a dot; the first is the primary production domain.
  std::vector<std::string> production_suffixes = {".ploxa.example", ".ploxa-meet.example"};
  // The staging suffix under each production domain.
  std::vector<std::string> staging_suffixes = {".staging.ploxa.example",
                                               ".staging.ploxa-meet.example"};
  // The release suffix under the primary production domain.
  std::string release_suffix = ".release.ploxa.example";
  std::string staging_meeting_host = "meet.staging.ploxa.example";
  std::string developer_host = "localhost";
};

const EnvironmentSettings& default_environment();

bool is_production(std::string_view host, const EnvironmentSettings& env = default_environment());

enum class GatewayUse { RoomLookup, Other };

// Base URL without trailing slash. The region-detection bypass applies to the room lookup
// of a non-production host only, at that host; PLOXA_GATEWAY_URL, when set, takes the rest.
std::string gateway_url(const UrlParameters& parameters, GatewayUse use,
                        const EnvironmentSettings& env = default_environment());

std::string room_lookup_url(const UrlParameters& parameters,
                            const EnvironmentSettings& env = default_environment());
std::string ice_config_url(const UrlParameters& parameters,
                           const EnvironmentSettings& env = default_environment());
// `path_tail` is the value from the server's meeting-move notice that ends the path.
std::string available_workers_url(std::string_view meeting_host, std::string_view path_tail,
                                  const EnvironmentSettings& env = default_environment());

// Appends the request URL's host and path to the proxy text. `url` must begin "https://".
std::string maybe_proxy_https_url(std::string url, const std::optional<std::string>& proxy);
// Moves the signalling URL's host and path into the proxy URL's path, with scheme "wss" for
// an https proxy and "ws" otherwise. `url` must begin "wss://". A proxy text that is not a
// URL leaves the URL unchanged.
std::string maybe_proxy_wss_url(std::string url, std::optional<std::string> proxy);

}  // namespace ploxa::common_utils::url
