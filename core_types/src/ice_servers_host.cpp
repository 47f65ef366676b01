// The host's own ICE server entries: strict keys, fixed error texts.
#include <algorithm>
#include <array>

#include "ploxa/core_types/room_json.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::core_types::room {
namespace {

template <class Text>
std::string quoted_list(const std::vector<Text>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += wire_json::debug_quote(items[i]);
  }
  return out + "]";
}

}  // namespace

result::Result<IceServers, IceServersInputError> read_ice_servers_from_host(
    const nlohmann::json& value) {
  static const std::vector<std::string_view> kAllowed = wire_json::field_keys<IceServers>();
  if (!value.is_object()) return IceServersInputError{"IceServers is not an object"};
  std::vector<std::string> unknown;
  for (const auto& [key, member] : value.items()) {  // ascending byte order
    if (std::find(kAllowed.begin(), kAllowed.end(), key) == kAllowed.end()) unknown.push_back(key);
  }
  if (!unknown.empty()) {
    return IceServersInputError{"Object contains unknown keys: " + quoted_list(unknown) +
                                ". Allowed keys: " + quoted_list(kAllowed)};
  }
  IceServers server;
  // A user name or credential of another kind is left out rather than refused.
  if (auto it = value.find("username"); it != value.end() && it->is_string()) {
    server.username = it->get<std::string>();
  }
  if (auto it = value.find("credential"); it != value.end() && it->is_string()) {
    server.credential = it->get<std::string>();
  }
  const auto urls = value.find("urls");
  if (urls == value.end()) return IceServersInputError{"IceServers error, urls key is missing"};
  if (!urls->is_array()) return IceServersInputError{"IceServers error, urls is not an array"};
  for (const auto& url : *urls) {
    if (!url.is_string()) return IceServersInputError{"IceServers error, url is not a string"};
    server.urls.push_back(url.get<std::string>());
  }
  return server;
}

}  // namespace ploxa::core_types::room
