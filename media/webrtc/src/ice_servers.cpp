#include "ploxa/webrtc/ice_servers.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace ploxa::webrtc {
namespace {

using nlohmann::json;

RtcError invalid(std::string message) {
  return {ErrorKind::kInvalidArgument, std::move(message)};
}

Result<IceServer> read_server(const json& entry) {
  if (!entry.is_object()) return invalid("ICE server entry is not an object");
  IceServer server;
  const json* urls = nullptr;
  if (entry.contains("urls"))
    urls = &entry["urls"];
  else if (entry.contains("url"))
    urls = &entry["url"];
  if (urls == nullptr) return invalid("ICE server entry has no urls");
  if (urls->is_string()) {
    server.urls.push_back(urls->get<std::string>());
  } else if (urls->is_array()) {
    for (const auto& u : *urls) {
      if (!u.is_string()) return invalid("ICE server url is not a string");
      server.urls.push_back(u.get<std::string>());
    }
  } else {
    return invalid("ICE server urls is neither a string nor an array");
  }
  for (const char* key : {"username", "credential"}) {
    if (!entry.contains(key) || entry[key].is_null()) continue;
    if (!entry[key].is_string()) return invalid(fmt::format("ICE server {} is not a string", key));
    (std::string_view(key) == "username" ? server.username : server.credential) =
        entry[key].get<std::string>();
  }
  return server;
}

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
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return invalid("ICE servers JSON is invalid");
  if (doc.is_object() && doc.contains("iceServers")) doc = doc["iceServers"];
  if (doc.is_object()) doc = json::array({doc});
  if (!doc.is_array()) return invalid("ICE servers JSON is not an array");
  std::vector<IceServer> servers;
  for (const auto& entry : doc) {
    auto server = read_server(entry);
    if (!server) return server.error();
    servers.push_back(std::move(server).value());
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
