// User-input and host forms of the permission records.
#include <fmt/format.h>

#include "permissions_internal.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types::participant_permissions {
namespace {

using namespace wire_json;  // NOLINT

// Must stay in the order that the shared media reader and writer expect: four flags, then the two
// custom maps. Index 0 is "camera" here and "video" in the server keys, yet both select the same
// field.
constexpr std::array<std::string_view, 6> kUserKeys{"camera",      "microphone",  "screenVideo",
                                                    "screenAudio", "customVideo", "customAudio"};

Status user_custom_type_error(const Cursor& c, std::string_view found, std::string_view expected) {
  return c.custom(fmt::format("invalid type: {}, expected {}", found, expected));
}

Status missing_field(const Cursor& c, std::string_view what) {
  return c.custom(fmt::format("missing field `{}`", what));
}

// An array of names, each converted by `from_name`; a refused name names the choices.
template <class Set, class FromName>
Status read_user_name_list(Cursor c, std::optional<Set>& out, const std::string& names,
                           FromName from_name) {
  // Null means that no set was given, while [] gives a set that is present and empty. Unlike the
  // server form, a boolean is refused.
  if (c.node().is_null()) {
    out.reset();
    return {};
  }
  if (!c.node().is_array()) return c.invalid_type("a sequence");
  Set result;
  for (const Node& item : c.node().items()) {
    const Cursor ic = c.child(item);
    if (!item.is_string()) return ic.invalid_type("a string");
    auto value = from_name(item.as_string());
    // Stops at the first unknown name and reports it on that element, whereas the server reader
    // finishes the array and reports on the whole value.
    if (!value) return ic.invalid_value("one of " + names);
    result.values.insert(*value);
  }
  out = std::move(result);
  return {};
}

// Reads per-id overrides. Null is refused here, and one bad entry fails the whole map without
// touching `out`.
Status read_user_media_map(Cursor c, std::optional<MediaPermissionMap>& out) {
  if (!c.node().is_object()) return user_custom_type_error(c, "non-object value", "an object");
  MediaPermissionMap map;
  for (std::size_t i = 0; i < c.node().size(); ++i) {
    CanReceiveMediaPermission entry;
    // With as_base false an entry may be partial, because tracks it does not mention are decided
    // by a less specific level. {"camera": false} is a complete override entry.
    Status s = can_receive_media_try_from_user_input(c.child(c.node().items()[i]), false, entry);
    if (!s) return s;
    // A repeated id keeps the last entry, but the earlier ones have already been validated and can
    // fail the read.
    map.insert_or_assign(c.node().keys()[i], std::move(entry));
  }
  out = std::move(map);
  return {};
}

nlohmann::json media_map_as_user_facing(const MediaPermissionMap& map) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, permission] : map) out[id] = as_user_facing(permission);
  return out;
}

// An unset value prints as None and a set one as Some(true) or Some(false), so logs keep unset and
// false apart.
std::string debug_opt_bool(const std::optional<bool>& v) {
  return v ? fmt::format("Some({})", *v) : "None";
}

// An unset map prints None, while a set but empty one prints Some({}).
std::string debug_custom_map(const std::optional<CustomPermissionMap>& map) {
  if (!map) return "None";
  std::string out;
  for (const auto& [name, allowed] : *map) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}: {}", debug_quote(name), allowed);
  }
  return "Some({" + out + "})";
}

std::string debug_media_map(const std::optional<MediaPermissionMap>& map) {
  if (!map) return "None";
  std::string out;
  for (const auto& [key, permission] : *map) {
    if (!out.empty()) out += ", ";
    out += debug_quote(key) + ": " + debug_string(permission);
  }
  return "Some({" + out + "})";
}

template <class Set, class Name>
std::string debug_set(std::string_view type, const Set& set, Name name) {
  std::string out;
  for (const auto value : set.values) {
    if (!out.empty()) out += ", ";
    out += name(value);
  }
  // Doubled braces are fmt's escape for literal ones, so a set holding only Camera prints as
  // CanSendPermission({Camera}).
  return fmt::format("{}({{{}}})", type, out);
}

}  // namespace

// Three outcomes: null clears the value, a boolean sets it, and anything else is an error that
// leaves `out` as it was.
Status deserialize_has_presence_from_user_input(Cursor c, std::optional<bool>& out) {
  if (c.node().is_null()) {
    out.reset();
  } else if (c.node().is_bool()) {
    out = c.node().as_bool();
  } else {
    return c.invalid_type("a boolean");
  }
  return {};
}

Status deserialize_can_send_from_user_input(Cursor c, std::optional<CanSendPermission>& out) {
  return read_user_name_list(c, out, comma_separated_list_of_user_values(),
                             [](std::string_view n) { return try_from_user_input(n); });
}

// Admin names have a single spelling, so this uses the same table as the server form.
Status deserialize_can_admin_from_user_input(Cursor c, std::optional<CanAdminPermission>& out) {
  return read_user_name_list(c, out, comma_separated_list_of_admin_values(),
                             [](std::string_view n) { return can_admin_value_from_name(n); });
}

// Keys that are not given stay unset in the result, so the update records which parts were
// supplied. Null clears the whole update, while {} gives one that is present but has no parts. An
// unknown key fails the read.
Status deserialize_can_receive_update_from_user_input(
    Cursor c, std::optional<CanReceivePermissionUpdate>& out) {
  const Node& node = c.node();
  if (node.is_null()) {
    out.reset();
    return {};
  }
  if (!node.is_object()) return c.invalid_type("a map");
  CanReceivePermissionUpdate result;
  for (std::size_t i = 0; i < node.size(); ++i) {
    const std::string& key = node.keys()[i];
    const Cursor vc = c.child(node.items()[i]);
    Status s;
    if (key == "base") {
      CanReceiveMediaPermission base;
      // The base is read in strict mode because nothing less specific exists to fill its gaps; the
      // two override maps accept partial entries.
      s = can_receive_media_try_from_user_input(vc, true, base);
      if (s) result.base = std::move(base);
    } else if (key == "byUserId") {
      s = read_user_media_map(vc, result.by_user_id);
    } else if (key == "byParticipantId") {
      s = read_user_media_map(vc, result.by_participant_id);
    } else {
      return c.invalid_value("string " + debug_quote(key),
                             "one of base, byUserId, byParticipantId");
    }
    // Common check for all three branches. It must run on each pass, since the next one starts
    // with a fresh status.
    if (!s) return s;
  }
  out = std::move(result);
  return {};
}

// Accepts a boolean or an object with user key names. With as_base set, the object must answer for
// every possible track: {"camera": true} is valid as an override but fails as a base with a
// missing field error.
Status can_receive_media_try_from_user_input(Cursor c, bool as_base,
                                             CanReceiveMediaPermission& out) {
  const Node& node = c.node();
  // Needs no completeness check even for a base, because from_bool sets all six fields and both
  // "*" entries.
  if (node.is_bool()) {
    out = CanReceiveMediaPermission::from_bool(node.as_bool());
    return {};
  }
  if (!node.is_object())
    return user_custom_type_error(c, "non-object, non-bool value", "an object");
  CanReceiveMediaPermission result;
  Status s = detail::read_media_object_with(
      c, kUserKeys, "a valid media type, one of: " + comma_separated_list_of_user_media_types(),
      result);
  if (!s) return s;
  if (as_base) {
    // Tests presence, not value, so "camera": false satisfies it. It must come before the "*"
    // checks, which dereference both custom maps.
    if (!result.camera || !result.microphone || !result.screen_video || !result.screen_audio ||
        !result.custom_video || !result.custom_audio) {
      return missing_field(c,
                           "one or more of camera, microphone, screenVideo, screenAudio, "
                           "customVideo, customAudio (all required in canReceive 'base' "
                           "permission)");
    }
    // Without "*" a custom track whose name is not listed would have no setting in the base.
    // {"logo": true} alone is refused, {"*": false, "logo": true} is accepted.
    if (!result.custom_video->contains("*")) {
      return missing_field(c, "'*' key (required in customVideo in canReceive 'base' permission)");
    }
    if (!result.custom_audio->contains("*")) {
      return missing_field(c, "'*' key (required in customAudio in canReceive 'base' permission)");
    }
  }
  out = std::move(result);
  return {};
}

Result<ParticipantPermissionsUpdate> read_permissions_update_from_user_input(
    const nlohmann::json& value) {
  return from_value<ParticipantPermissionsUpdate>(value);
}

// Always writes the object form, even when the server form would be a plain boolean. An all-true
// permission becomes four true flags and two {"*": true} maps.
nlohmann::json as_user_facing(const CanReceiveMediaPermission& permission) {
  nlohmann::json out;
  detail::write_media_object_with(permission, kUserKeys, out);
  return out;
}

nlohmann::json as_user_facing(const CanReceivePermission& permission) {
  // The base is always written, but an override map appears only when it is set.
  nlohmann::json out = {{"base", as_user_facing(permission.base)}};
  if (permission.by_user_id) out["byUserId"] = media_map_as_user_facing(*permission.by_user_id);
  if (permission.by_participant_id) {
    out["byParticipantId"] = media_map_as_user_facing(*permission.by_participant_id);
  }
  return out;
}

// Send and admin permissions are always arrays, [] when nothing is allowed and the full list when
// everything is. This is the shape that read_user_name_list accepts, which takes no booleans.
nlohmann::json as_user_facing(const ParticipantPermissions& permissions) {
  nlohmann::json can_send = nlohmann::json::array();
  for (const auto value : permissions.can_send.values) {
    can_send.push_back(std::string(as_user_facing_str(value)));
  }
  nlohmann::json can_admin = nlohmann::json::array();
  for (const auto value : permissions.can_admin.values) {
    can_admin.push_back(std::string(admin_name(value)));
  }
  return {{"hasPresence", permissions.has_presence},
          {"canSend", std::move(can_send)},
          {"canReceive", as_user_facing(permissions.can_receive)},
          {"canAdmin", std::move(can_admin)}};
}

std::string debug_string(const CanReceiveMediaPermission& p) {
  return fmt::format(
      "CanReceiveMediaPermission {{ camera: {}, microphone: {}, screen_video: {}, screen_audio: "
      "{}, custom_video: {}, custom_audio: {} }}",
      debug_opt_bool(p.camera), debug_opt_bool(p.microphone), debug_opt_bool(p.screen_video),
      debug_opt_bool(p.screen_audio), debug_custom_map(p.custom_video),
      debug_custom_map(p.custom_audio));
}

// The receive part is formatted first because its own text nests the base and both override maps;
// the outer format then inserts it as a finished string.
std::string debug_string(const ParticipantPermissions& p) {
  const std::string receive =
      fmt::format("CanReceivePermission {{ base: {}, by_user_id: {}, by_participant_id: {} }}",
                  debug_string(p.can_receive.base), debug_media_map(p.can_receive.by_user_id),
                  debug_media_map(p.can_receive.by_participant_id));
  return fmt::format(
      "ParticipantPermissions {{ has_presence: {}, can_send: {}, can_receive: {}, can_admin: {} }}",
      p.has_presence,
      debug_set("CanSendPermission", p.can_send, [](auto v) { return std::string(debug_name(v)); }),
      receive, debug_set("CanAdminPermission", p.can_admin, [](auto v) {
        return std::string(debug_name(v));
      }));
}

namespace detail {
// Turns an object key into a peer id. `out` is written only after a successful parse, and a
// failure is reported at the cursor's position with the parser's message.
Status read_peer_id_key(const Cursor& c, const std::string& key, PeerId& out) {
  auto parsed = PeerId::from_str(key);
  if (!parsed) return c.custom("UUID parsing failed: " + parsed.error().message);
  out = *parsed;
  return {};
}
}  // namespace detail

}  // namespace ploxa::core_types::participant_permissions
