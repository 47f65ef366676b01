/*
 * Turns a meeting URL into the host, port, domain and room that identify a meeting, and builds
 * from them the addresses for room lookup, ICE configuration and worker lists. process_url parses
 * first; gateway_url then picks a base from the host's environment, and the address builders
 * append their paths to it. Two further functions rewrite a finished address so that it goes
 * through a proxy. A room name stays percent-encoded from parsing to the request path, while query
 * values are decoded, so the two are encoded differently on the way out.
 */
#include "ploxa/common_utils/url/room_url.h"

#include <map>

#include <fmt/format.h>

#include "ploxa/common_utils/environment.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/url/parse.h"
#include "url/text.h"

namespace ploxa::common_utils::url {
namespace {

namespace urls = boost::urls;

constexpr std::string_view kLogTarget = "ploxa_core::util";

struct TupleOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port;
};

std::optional<TupleOrigin> tuple_origin(const urls::url& u) {
  // A blob URL carries its origin inside its path, so the path is parsed as a URL of its own. The
  // inner scheme must be http or https, which also limits the recursion to one level.
  if (u.scheme() == "blob") {
    auto inner = parse_url(u.encoded_path());
    if (!inner || (inner->scheme() != "http" && inner->scheme() != "https")) return std::nullopt;
    return tuple_origin(*inner);
  }
  // A scheme without a default port has no tuple origin; process_url reports it as opaque.
  const auto port = default_port(u.scheme());
  if (!port) return std::nullopt;
  return TupleOrigin{std::string(u.scheme()), std::string(u.encoded_host()),
                     u.has_port() ? u.port_number() : *port};
}

// A later duplicate replaces an earlier one: "domain=a&domain=b" yields b.
std::map<std::string, std::string> query_pairs(const urls::url& u) {
  std::map<std::string, std::string> pairs;
  if (!u.has_query()) return pairs;
  // Splitting comes before decoding, so an escaped "%26" stays inside its value instead of
  // starting a new pair.
  for (const auto& item : split(u.encoded_query(), '&')) {
    if (item.empty()) continue;
    const auto eq = item.find('=');
    // Without a '=', eq is npos and substr takes the whole item as the name; the value is then
    // empty.
    const auto name = std::string_view(item).substr(0, eq);
    const auto value =
        eq == std::string::npos ? std::string_view() : std::string_view(item).substr(eq + 1);
    pairs[form_decode(name)] = form_decode(value);
  }
  return pairs;
}

std::string room_segment(std::string_view room) {
  // Dots are unreserved, so encode_component would leave these two as they are, and a URL parser
  // would resolve them as dot segments instead of a room name.
  if (room == "." || room == "..") return encode_path_segment(room);
  return encode_component(room, Component::PathSegment);
}

}  // namespace

std::string to_debug_string(const UrlParameters& p) {
  return errors::DebugStruct("UrlParameters")
      .text_field("host", p.host)
      .field("port", std::to_string(p.port))
      .text_field("cdmn", p.cdmn)
      .text_field("room", p.room)
      .bool_field("bypass_region_detection", p.bypass_region_detection)
      .finish();
}

errors::Result<UrlParameters, UrlParseError> process_url(std::string_view meeting_url) {
  auto parsed = parse_url(meeting_url);
  if (!parsed)
    return errors::fail(UrlParseError::InvalidUrl{std::string(meeting_url), parsed.error()});
  const urls::url& u = *parsed;
  const auto origin = tuple_origin(u);
  if (!origin) return errors::fail(UrlParseError::OpaqueOrigin{"Opaque(OpaqueOrigin)"});
  // A meeting is reached over the web (HTTPS, then a WebSocket): an FTP address names no
  // meeting, though its origin is a tuple.
  if (origin->scheme == "ftp") return errors::fail(UrlParseError::UnsupportedProtocol{"ftp"});

  const auto query = query_pairs(u);
  UrlParameters params;
  const std::string host_text(u.encoded_host());
  const auto domain = query.find("domain");
  // An explicit "domain" wins, even over a host that has one; otherwise the first host label is
  // used, so "acme.example.com" gives "acme" and a host without a dot is taken whole.
  params.cdmn = domain != query.end() ? domain->second : host_text.substr(0, host_text.find('.'));
  const auto bypass = query.find("bypassRegionDetection");
  params.bypass_region_detection = bypass != query.end() && bypass->second == "true";

  const std::string_view path = u.encoded_path();
  if (!path.starts_with("/")) return errors::fail(UrlParseError::RoomNameMissing{});
  const auto rest = path.substr(1);
  // The room ends at the next slash and keeps its escapes: "/team%20a/x" gives "team%20a".
  params.room = std::string(rest.substr(0, rest.find('/')));
  params.host = origin->host;
  params.port = origin->port;
  return params;
}

const EnvironmentSettings& default_environment() {
  // The object is deliberately not destroyed, so the reference stays valid even during static
  // destruction at exit.
  static const auto& settings = *new EnvironmentSettings();
  return settings;
}

// The exclusions run before the production suffixes, so a host matching both counts as not
// production. A host that matches nothing is not production either.
bool is_production(std::string_view host, const EnvironmentSettings& env) {
  if (host == env.staging_meeting_host) return false;
  for (const auto& suffix : env.staging_suffixes) {
    if (host.ends_with(suffix)) return false;
  }
  if (host.ends_with(env.release_suffix)) return false;
  if (host.starts_with(env.developer_host)) return false;
  for (const auto& suffix : env.production_suffixes) {
    if (host.ends_with(suffix)) return true;
  }
  return false;
}

std::string gateway_url(const UrlParameters& parameters, GatewayUse use,
                        const EnvironmentSettings& env) {
  const bool production = is_production(parameters.host, env);
  // The region-detection bypass looks the room up at the meeting's own host, so that a meeting
  // URL naming the wrong host fails there; no gateway stands in for that host.
  if (!production && use == GatewayUse::RoomLookup && parameters.bypass_region_detection) {
    return fmt::format("https://{}:{}", parameters.host, parameters.port);
  }
  // A gateway of one's own (the local room service of tests and the demo) takes every other
  // request that would go to one of the maker's gateways.
  if (auto own = process_environment()->gateway_url) {
    // Trailing slashes go because the callers append paths that begin with one.
    std::string base = std::move(*own);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  if (production) return env.production_gateway;
  // is_production has already turned release hosts down, so they are told apart here; developer
  // and unknown hosts fall through to staging.
  if (parameters.host.ends_with(env.release_suffix)) return env.release_gateway;
  return env.staging_gateway;
}

std::string room_lookup_url(const UrlParameters& parameters, const EnvironmentSettings& env) {
  // The domain is plain text and has its '%' escaped; the room is already in URL form and keeps
  // its valid escapes.
  return gateway_url(parameters, GatewayUse::RoomLookup, env) + "/rooms/check/" +
         encode_path_segment(parameters.cdmn) + "/" + room_segment(parameters.room);
}

std::string ice_config_url(const UrlParameters& parameters, const EnvironmentSettings& env) {
  return gateway_url(parameters, GatewayUse::Other, env) + "/rooms/ice/" +
         encode_path_segment(parameters.cdmn) + "/" + room_segment(parameters.room);
}

std::string available_workers_url(std::string_view meeting_host, std::string_view path_tail,
                                  const EnvironmentSettings& env) {
  UrlParameters host_only;
  host_only.host = std::string(meeting_host);
  // The tail is appended unencoded, so the caller must pass it ready for use in a URL.
  return gateway_url(host_only, GatewayUse::Other, env) + "/_ks_/x-swsl/" + std::string(path_tail);
}

std::string maybe_proxy_https_url(std::string url, const std::optional<std::string>& proxy) {
  if (!proxy) return url;
  std::string proxied = *proxy;
  if (proxied.empty() || proxied.back() != '/') proxied += '/';
  constexpr std::size_t kSchemePrefix = 8;  // "https://"
  // The scheme is cut by length, without a check. A proxy ending in "/p" and a URL for host h with
  // path "/r" give an address ending in "/p/h/r".
  proxied += url.size() > kSchemePrefix ? url.substr(kSchemePrefix) : std::string();
  PLOXA_INFO(kLogTarget, "HTTP: proxied_url {}", errors::debug_quote(redact_credentials(proxied)));
  return proxied;
}

std::string maybe_proxy_wss_url(std::string url, std::optional<std::string> proxy) {
  if (!proxy) return url;
  auto parsed = parse_url(*proxy);
  if (!parsed) return url;
  urls::url& target = *parsed;
  // Only a special scheme other than file may become ws or wss.
  if (default_port(target.scheme())) {
    const std::string_view scheme = target.scheme() == "https" ? "wss" : "ws";
    target.set_scheme(scheme);
    // A port that is the default of the new scheme is redundant and is dropped; another port
    // stays.
    if (target.has_port() && default_port(scheme) == target.port_number()) target.remove_port();
  }
  constexpr std::size_t kSchemePrefix = 6;  // "wss://"
  std::string tail = url.size() > kSchemePrefix ? url.substr(kSchemePrefix) : std::string();
  // This must precede the encoding, which would turn a backslash into "%5C".
  for (auto& c : tail) {
    if (c == '\\') c = '/';
  }
  // Unlike the HTTPS variant, this replaces the proxy's own path. A '?' in the tail becomes "%3F"
  // and so stays part of the path.
  target.set_encoded_path("/" + encode_component(tail, Component::Path));
  std::string result(target.buffer());
  PLOXA_INFO(kLogTarget, "WS: proxied_url {}", errors::debug_quote(redact_credentials(result)));
  return result;
}

}  // namespace ploxa::common_utils::url
