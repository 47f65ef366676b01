// The host's own ICE server entries: strict keys, fixed error texts.
#include <optional>
#include <string>
#include <vector>

#include "ploxa/core_types/room_json.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::core_types::room {
namespace {

// A template because the rejected keys are strings and the allowed ones string views. Items are
// joined with ", " inside brackets; no items give "[]".
template <class Text>
std::string quoted_list(const std::vector<Text>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += wire_json::debug_quote(items[i]);
  }
  return out + "]";
}

// Plugged into kHostIceServers as the hook for unknown keys, so its signature must stay as that
// option expects.
wire_json::Error host_unknown_keys(wire_json::Cursor c, const std::vector<std::string>& rejected,
                                   const std::vector<std::string_view>& allowed) {
  return c.custom("Object contains unknown keys: " + quoted_list(rejected) +
                  ". Allowed keys: " + quoted_list(allowed));
}

// A user name or credential of another kind is left out rather than refused.
struct LooseText : wire_json::Codec<std::optional<std::string>> {
  static wire_json::Status read(wire_json::Cursor c, std::optional<std::string>& out) {
    if (c.node().is_string()) {
      out = c.node().as_string();
    } else {
      // Reset rather than left alone, so a value already in `out` doesn't survive: a number as
      // credential gives none and still succeeds.
      out.reset();
    }
    return {};
  }
};

// Wants an array of strings: a single string is refused, an empty array is accepted. One bad entry
// fails the whole list, and `out` then holds the entries read before it.
struct HostUrls : wire_json::Codec<std::vector<std::string>> {
  static wire_json::Status read(wire_json::Cursor c, std::vector<std::string>& out) {
    if (!c.node().is_array()) return c.custom("IceServers error, urls is not an array");
    out.clear();
    for (const wire_json::Node& url : c.node().items()) {
      if (!url.is_string()) return c.custom("IceServers error, url is not a string");
      out.push_back(url.as_string());
    }
    return {};
  }
};

constexpr auto kHostIceServers =
    ice_servers_record<LooseText, HostUrls>({.allow_array = false,
                                             .unknown_keys = &host_unknown_keys,
                                             .not_an_object = "IceServers is not an object"},
                                            "IceServers error, urls key is missing");

}  // namespace

wire_json::Status read_ice_servers_from_host(wire_json::Cursor c, IceServers& out) {
  return wire_json::read_record(c, kHostIceServers.info(), &out);
}

// Converts the value to a node tree, then reads it with the overload above. Either step can fail,
// and both failures are reduced to their message text; a partly read `server` is dropped.
result::Result<IceServers, IceServersInputError> read_ice_servers_from_host(
    const nlohmann::json& value) {
  wire_json::Result<wire_json::Node> node = wire_json::from_json(value);
  if (!node) return IceServersInputError{node.error().message()};
  IceServers server;
  wire_json::Status read =
      read_ice_servers_from_host(wire_json::Cursor(*node, wire_json::ReadMode::Value), server);
  if (!read) return IceServersInputError{read.error().message()};
  return server;
}

}  // namespace ploxa::core_types::room
