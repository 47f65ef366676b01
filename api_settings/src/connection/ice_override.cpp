/*
 * Reads the host's override of the ICE servers from JSON and describes it for diagnostics with its
 * secrets masked. try_from runs the record that wire_record declares, whose two fields have codecs
 * of their own because both need special error texts. The redacted_diagnostic overloads call one
 * another, from the optional override to the server list to a single server, so what gets masked
 * is decided in one place.
 */
#include "ploxa/api_settings/connection/ice_override.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "ploxa/api_settings/helpers/fields.h"
#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/core_types/room_json.h"

namespace ploxa::api_settings {

using common_utils::errors::debug_quote;
using core_types::room::IceServers;
using result::fail;

// These are the capitalised names for diagnostics; the wire uses the lower-case words that
// placement_try_from accepts.
std::string_view diagnostic_name(IceConfigPlacement placement) {
  switch (placement) {
    case IceConfigPlacement::Replace:
      return "Replace";
    case IceConfigPlacement::Back:
      return "Back";
    case IceConfigPlacement::Front:
      return "Front";
  }
  return "Front";
}

// The match is exact, so "Front" is refused just as "top" is. Both errors repeat the input: 5 is
// reported as not a string, "top" as not one of the three words.
result::Result<IceConfigPlacement, std::string> placement_try_from(const nlohmann::json& value) {
  if (!value.is_string()) {
    return fail(fmt::format("{} is not a string", helpers::debug_json(value)));
  }
  const auto& text = value.get_ref<const std::string&>();
  if (text == "replace") return IceConfigPlacement::Replace;
  if (text == "back") return IceConfigPlacement::Back;
  if (text == "front") return IceConfigPlacement::Front;
  return fail(fmt::format("{} is not one of 'replace', 'back', 'front'", debug_quote(text)));
}

namespace {

// "placement" once given, null included, is the host's choice to check.
struct IcePlacementField {
  // Null is not a string, so {"placement": null} fails with the text from placement_try_from,
  // while leaving the key out is accepted through read_missing.
  static wire_json::Status read(wire_json::Cursor c, std::optional<IceConfigPlacement>& out) {
    auto read = placement_try_from(c.node().to_json());
    if (!read) return c.custom(std::move(read).error());
    out = *read;
    return {};
  }
  // Resetting keeps "no placement given" apart from a chosen one, so later code can still tell
  // that the host left it open.
  static bool read_missing(std::optional<IceConfigPlacement>& out) {
    out.reset();
    return true;
  }
  template <class J>
  static void write(const std::optional<IceConfigPlacement>& v, J& out) {
    if (!v) {
      out = nullptr;
      return;
    }
    switch (*v) {
      case IceConfigPlacement::Replace:
        out = "replace";
        return;
      case IceConfigPlacement::Back:
        out = "back";
        return;
      case IceConfigPlacement::Front:
        out = "front";
        return;
    }
  }
};

struct HostIceServersField : wire_json::Codec<std::vector<IceServers>> {
  static wire_json::Status read(wire_json::Cursor c, std::vector<IceServers>& out) {
    if (!c.node().is_array()) return c.custom("iceServers must be an array");
    // Cleared so that out holds entries of this array alone. The first entry that fails ends the
    // read, and out then keeps the servers read before it, so its content must not be used after
    // an error.
    out.clear();
    for (const wire_json::Node& entry : c.node().items()) {
      IceServers server;
      wire_json::Status read = core_types::room::read_ice_servers_from_host(c.child(entry), server);
      if (!read) return read;
      out.push_back(std::move(server));
    }
    return {};
  }
};

}  // namespace

// The transport policy is the room's to give, not the host's: no key for it.
constexpr auto wire_record(wire_json::Tag<UserOverrideIceConfig>) {
  using wire_json::field;
  using C = UserOverrideIceConfig;
  // An absent iceServers key is an error with its own text, but an empty array passes, since
  // HostIceServersField sets no minimum count.
  return wire_json::record<C>(
      "UserOverrideIceConfig", helpers::strict("IceConfig is not an object"),
      field<&C::placement, IcePlacementField>("placement"),
      wire_json::missing_text(field<&C::ice_servers, HostIceServersField>("iceServers"),
                              "iceServers key is missing"));
}

result::Result<UserOverrideIceConfig, std::string> UserOverrideIceConfig::try_from(
    const nlohmann::json& value) {
  wire_json::Result<UserOverrideIceConfig> read =
      wire_json::from_value<UserOverrideIceConfig>(value);
  if (!read) return fail(read.error().message());
  return std::move(read).value();
}

namespace {

bool is_turn_url(std::string_view url) {
  // Without a colon, find returns npos and substr takes the whole text, so a bare "turn" counts as
  // a match too.
  std::string scheme(url.substr(0, url.find(':')));
  // Lower-casing the copy lets "TURNS:" match. The lambda takes unsigned char because std::tolower
  // is undefined for negative values other than EOF.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "turn" || scheme == "turns";
}

// None and Some stay distinct even when the value is masked, so the text still tells whether a
// value was set.
std::string optional_secret(const std::optional<std::string>& value, bool redact) {
  if (!value) return "None";
  return "Some(" + debug_quote(redact ? common_utils::log::redact_secret(*value) : *value) + ")";
}

}  // namespace

std::string redacted_diagnostic(const IceServers& server) {
  // One TURN URL is enough to mask the user name of the whole entry. A credential masks it as
  // well, so the name appears in plain text just for an entry that has neither.
  const bool turn = std::any_of(server.urls.begin(), server.urls.end(), is_turn_url);
  std::string urls;
  for (const auto& url : server.urls) {
    if (!urls.empty()) urls += ", ";
    urls += debug_quote(url);
  }
  // A TURN user name is as good as a password on servers with static accounts.
  return fmt::format("IceServers {{ username: {}, credential: {}, urls: [{}] }}",
                     optional_secret(server.username, turn || server.credential.has_value()),
                     optional_secret(server.credential, true), urls);
}

// The brackets are added after the loop, so an empty list gives [].
std::string redacted_diagnostic(const std::vector<IceServers>& servers) {
  std::string out;
  for (const auto& server : servers) {
    if (!out.empty()) out += ", ";
    out += redacted_diagnostic(server);
  }
  return "[" + out + "]";
}

// With placement front and no servers this gives Some(UserOverrideIceConfig { placement:
// Some(Front), ice_servers: [] }); with no override it gives None.
std::string redacted_diagnostic(const std::optional<UserOverrideIceConfig>& override_config) {
  if (!override_config) return "None";
  const std::string placement =
      override_config->placement
          ? "Some(" + std::string(diagnostic_name(*override_config->placement)) + ")"
          : std::string("None");
  return "Some(UserOverrideIceConfig { placement: " + placement +
         ", ice_servers: " + redacted_diagnostic(override_config->ice_servers) + " })";
}

}  // namespace ploxa::api_settings
