/*
 * Reads ICE servers from JSON and rewrites their URLs with the TURN credentials inside them.
 * parse_ice_servers settles which JSON shapes are accepted and that each entry has its URL field,
 * but does not look into the URLs. to_gst_ice_servers splits and checks them one by one and stops
 * at the first bad one, so a caller gets complete lists or an error.
 */
#include "ploxa/webrtc/ice_servers.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::webrtc {
namespace {

RtcError invalid(std::string message) {
  return {ErrorKind::kInvalidArgument, std::move(message)};
}

// "urls" (or the older "url"): one URL or a list of them.
struct IceUrls {
  std::vector<std::string> list;
};

// The single string is tried first, and the list only when that read fails. The error for a value
// that is neither is therefore the list reader's.
wire_json::Status wire_read(wire_json::Tag<IceUrls>, wire_json::Cursor c, IceUrls& out) {
  std::string one;
  if (wire_json::Codec<std::string>::read(c.buffered(), one)) {
    out.list = {std::move(one)};
    return {};
  }
  return wire_json::Codec<std::vector<std::string>>::read(c, out.list);
}

template <class J>
void wire_write(wire_json::Tag<IceUrls>, const IceUrls& urls, J& out) {
  // A single URL is written back as a list of one.
  out = urls.list;
}

struct IceServerEntry {
  std::optional<IceUrls> urls;
  std::optional<IceUrls> url;
  std::optional<std::string> username;
  std::optional<std::string> credential;
};

constexpr auto wire_record(wire_json::Tag<IceServerEntry>) {
  using namespace wire_json;
  using R = IceServerEntry;
  return record<R>("IceServer", field<&R::urls>("urls"), field<&R::url>("url"),
                   field<&R::username>("username"), field<&R::credential>("credential"));
}

// Keeps letters, digits and "-._~" and writes each other byte as %XX, so "a:b@c" becomes
// "a%3Ab%40c". The loop variable is unsigned because std::isalnum is undefined for negative
// values, which bytes from 0x80 up can be as plain char.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Splits "scheme:host[:port][?query]" (RFC 7064/7065 form, no "//").
struct IceUrl {
  std::string scheme;
  std::string hostport;
  std::string query;
};

// "turn:relay:3478?transport=udp" gives "turn", "relay:3478" and "?transport=udp". The query keeps
// its "?", so it can be appended as it is, and stays empty when there is none. The errors name the
// scheme alone, not the whole URL.
Result<IceUrl> split_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return invalid("ICE server url has no scheme");
  IceUrl out;
  out.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  const auto q = rest.find('?');
  out.hostport = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(rest.substr(q));
  if (out.hostport.empty())
    return invalid(fmt::format("ICE server url ({}) has no host", out.scheme));
  // A host holding URL syntax would let a crafted entry rewrite the agent's target.
  if (out.hostport.find_first_of("@/ \r\n") != std::string::npos) {
    return invalid(fmt::format("ICE server url ({}) has an invalid host", out.scheme));
  }
  return out;
}

}  // namespace

Result<std::vector<IceServer>> parse_ice_servers(std::string_view json_text) {
  auto doc = wire_json::parse_json(json_text);
  if (!doc) return invalid("ICE servers JSON is invalid: " + doc.error().to_string());
  // Also {"iceServers": [...]} and a single server object.
  nlohmann::json list = std::move(*doc);
  if (list.is_object() && list.contains("iceServers")) list = nlohmann::json(list["iceServers"]);
  // Comes after the unwrapping, so a single object inside "iceServers" becomes a list of one too.
  if (list.is_object()) list = nlohmann::json::array({std::move(list)});
  auto entries = wire_json::from_value<std::vector<IceServerEntry>>(list);
  if (!entries) return invalid("ICE servers JSON is invalid: " + entries.error().to_string());
  std::vector<IceServer> servers;
  for (auto& entry : *entries) {
    // "urls" wins when an entry has both.
    auto& urls = entry.urls ? entry.urls : entry.url;
    if (!urls) return invalid("ICE server entry has no urls");
    // A missing username or credential becomes an empty string here; whether that is an error
    // depends on the scheme, which to_gst_ice_servers checks.
    servers.push_back(
        {std::move(urls->list), entry.username.value_or(""), entry.credential.value_or("")});
  }
  return servers;
}

Result<GstIceServers> to_gst_ice_servers(const std::vector<IceServer>& servers) {
  GstIceServers out;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      auto parts = split_url(url);
      if (!parts) return parts.error();
      const auto& u = parts.value();
      if (u.scheme == "stun" || u.scheme == "stuns") {
        out.stun.push_back(fmt::format("{}://{}", u.scheme, u.hostport));
      } else if (u.scheme == "turn" || u.scheme == "turns") {
        // Checked for each URL, so a server with only STUN URLs needs no credentials.
        if (server.username.empty() || server.credential.empty()) {
          return invalid(fmt::format("TURN server ({}://{}) needs a username and a credential",
                                     u.scheme, u.hostport));
        }
        out.turn.push_back(fmt::format("{}://{}:{}@{}{}", u.scheme, percent_encode(server.username),
                                       percent_encode(server.credential), u.hostport, u.query));
      } else {
        return invalid(fmt::format("ICE server url has an unknown scheme ({})", u.scheme));
      }
    }
  }
  return out;
}

}  // namespace ploxa::webrtc
