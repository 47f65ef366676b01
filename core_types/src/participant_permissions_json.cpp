// Server form of the permission records.
#include <fmt/format.h>

#include "permissions_internal.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types::participant_permissions {
namespace {

using namespace wire_json;  // NOLINT: record tables read better unqualified

std::string send_expectation() {
  return "a boolean or an array with one or more of: " + comma_separated_list_of_server_values();
}
std::string admin_expectation() {
  return "a boolean or an array with one or more of " + comma_separated_list_of_admin_values();
}
std::string receive_expectation() {
  return "a boolean (meaning 'all') or a mapping between individual media types and their "
         "settings. media types: " +
         comma_separated_list_of_server_values();
}

// A boolean (all or nothing) or an array of names; one unknown name fails the whole value.
template <class Set, class FromName>
Status read_name_set(Cursor c, Set& out, const std::string& expectation, FromName from_name) {
  const Node& node = c.node();
  // A boolean covers the whole set: true selects every value and false leaves it empty.
  if (node.is_bool()) {
    out = Set::from_bool(node.as_bool());
    return {};
  }
  if (!node.is_array()) return c.invalid_type(expectation);
  // Collected apart from `out`, so a failed read leaves the caller's value unchanged.
  Set result;
  // An unknown name is only noted here and the loop goes on, so a later element of the wrong type
  // takes precedence in the error. For ["bogus", 3] the report is about the non-string 3, not
  // about "bogus".
  bool all_known = true;
  for (const Node& item : node.items()) {
    if (!item.is_string()) return c.child(item).invalid_type("a string");
    if (auto value = from_name(item.as_string())) {
      result.values.insert(*value);
    } else {
      all_known = false;
    }
  }
  if (!all_known) return c.invalid_value(expectation);
  out = std::move(result);
  return {};
}

// Writes the shortest form that read_name_set accepts: false for an empty set, true when the size
// equals `all`, otherwise an array of names. An empty array that was read is therefore written
// back as false. `all` must be the full number of enumerators, or a partial set would be written
// as true.
template <class Set, class Name, class J>
void write_name_set(const Set& set, std::size_t all, Name name, J& out) {
  if (set.values.empty()) {
    out = false;
  } else if (set.values.size() == all) {
    out = true;
  } else {
    out = J::array();
    for (const auto value : set.values) out.push_back(std::string(name(value)));
  }
}

Status custom_type_error(const Cursor& c, std::string_view found, std::string_view expected) {
  return c.custom(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Keys and items are parallel lists, so the same index gives a name and its value. A repeated name
// keeps its last value, but each occurrence must be a boolean. An empty object gives a map that is
// set but has no entries, which is not the same as an unset one.
Status read_custom_map(Cursor c, std::optional<CustomPermissionMap>& out) {
  if (!c.node().is_object()) return custom_type_error(c, "non-object value", "an object");
  CustomPermissionMap map;
  for (std::size_t i = 0; i < c.node().size(); ++i) {
    const Node& item = c.node().items()[i];
    if (!item.is_bool()) return custom_type_error(c.child(item), "non-bool value", "a boolean");
    map.insert_or_assign(c.node().keys()[i], item.as_bool());
  }
  out = std::move(map);
  return {};
}

// The object form of a media permission, with the key names of one side.
Status read_media_object(Cursor c, const std::array<std::string_view, 6>& keys,
                         const std::string& unknown_key_expectation,
                         CanReceiveMediaPermission& out) {
  // Later duplicates replace earlier ones, as in a parsed value.
  std::map<std::string, const Node*> table;
  // Duplicates are resolved before any value is checked, so {"video": 3, "video": true} reads as
  // true and the 3 is never examined. The table stores pointers into the node's items, and its
  // sorted keys decide which error is reported first.
  for (std::size_t i = 0; i < c.node().size(); ++i) {
    table.insert_or_assign(c.node().keys()[i], &c.node().items()[i]);
  }
  // Starting from unset keeps omitted keys distinguishable from keys given as false.
  CanReceiveMediaPermission result = CanReceiveMediaPermission::unset();
  // The order must match the first four entries of `keys`, since a key's position selects the
  // field to write.
  std::array<std::optional<bool>*, 4> flags{&result.camera, &result.microphone,
                                            &result.screen_video, &result.screen_audio};
  for (const auto& [key, value] : table) {
    const Cursor vc = c.child(*value);
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      return c.invalid_value("string " + debug_quote(key), unknown_key_expectation);
    }
    const auto index = static_cast<std::size_t>(it - keys.begin());
    // Positions 0 to 3 are plain flags, 4 is custom video and 5 is custom audio. With the server
    // keys, "screenVideo" is at index 2 and sets screen_video.
    if (index < 4) {
      if (!value->is_bool()) return custom_type_error(vc, "non-bool value", "a boolean");
      *flags[index] = value->as_bool();
    } else {
      auto& map = index == 4 ? result.custom_video : result.custom_audio;
      if (Status s = read_custom_map(vc, map); !s) return s;
    }
  }
  out = std::move(result);
  return {};
}

// The order is a contract with read_media_object and write_media_object, which use positions and
// not names: four flags first, then the video and audio maps.
constexpr std::array<std::string_view, 6> kServerKeys{"video",       "audio",       "screenVideo",
                                                      "screenAudio", "customVideo", "customAudio"};

// Unset fields are left out, which lets a reader tell them from false. A map that is set but empty
// is still written, as an empty object.
template <class J>
void write_media_object(const CanReceiveMediaPermission& v,
                        const std::array<std::string_view, 6>& keys, J& out) {
  out = J::object();
  const std::array<const std::optional<bool>*, 4> flags{&v.camera, &v.microphone, &v.screen_video,
                                                        &v.screen_audio};
  for (std::size_t i = 0; i < 4; ++i) {
    if (*flags[i]) out[std::string(keys[i])] = **flags[i];
  }
  const std::array<const std::optional<CustomPermissionMap>*, 2> maps{&v.custom_video,
                                                                      &v.custom_audio};
  // The two map keys follow the four flag keys, hence the offset of 4.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!*maps[i]) continue;
    J map = J::object();
    for (const auto& [name, allowed] : **maps[i]) map[name] = allowed;
    out[std::string(keys[4 + i])] = std::move(map);
  }
}

template <class J>
void write_can_send(const CanSendPermission& v, J& out) {
  write_name_set(v, kCanSendValueCount, server_name, out);
}
template <class J>
void write_can_admin(const CanAdminPermission& v, J& out) {
  write_name_set(v, kCanAdminValueCount, admin_name, out);
}
template <class J>
void write_can_receive_media(const CanReceiveMediaPermission& v, J& out) {
  // The boolean form is used only when all six fields match it exactly. With camera true and
  // everything else false, neither test holds and the object form is written.
  if (v.can_be_reduced_to_bool(true)) {
    out = true;
  } else if (v.can_be_reduced_to_bool(false)) {
    out = false;
  } else {
    write_media_object(v, kServerKeys, out);
  }
}

}  // namespace

// Takes server spellings, so "camera" fails here while "video" is accepted.
Status wire_read(Tag<CanSendPermission>, Cursor c, CanSendPermission& out) {
  return read_name_set(c, out, send_expectation(), can_send_value_from_server_name);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(CanSendPermission, write_can_send)

Status wire_read(Tag<CanAdminPermission>, Cursor c, CanAdminPermission& out) {
  return read_name_set(c, out, admin_expectation(), can_admin_value_from_name);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(CanAdminPermission, write_can_admin)

Status wire_read(Tag<CanReceiveMediaPermission>, Cursor c, CanReceiveMediaPermission& out) {
  // The boolean fills all six fields, including a "*" entry in both custom maps. An object sets
  // only the keys it names, so {} leaves everything unset.
  if (c.node().is_bool()) {
    out = CanReceiveMediaPermission::from_bool(c.node().as_bool());
    return {};
  }
  if (!c.node().is_object()) return c.invalid_type(receive_expectation());
  return read_media_object(c, kServerKeys, "a valid media type", out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(CanReceiveMediaPermission, write_can_receive_media)

Result<ParticipantPermissions> read_permissions(const nlohmann::json& value) {
  return from_value<ParticipantPermissions>(value);
}

namespace detail {
// Gives code outside this file access to the reader in the unnamed namespace, with its own key
// names. The keys must keep the positional order that read_media_object relies on.
Status read_media_object_with(Cursor c, const std::array<std::string_view, 6>& keys,
                              const std::string& unknown_key_expectation,
                              CanReceiveMediaPermission& out) {
  return read_media_object(c, keys, unknown_key_expectation, out);
}
template <class J>
void write_media_object_with(const CanReceiveMediaPermission& v,
                             const std::array<std::string_view, 6>& keys, J& out) {
  write_media_object(v, keys, out);
}
// The template body is defined in this source file, so other sources can link only against
// instantiations made here. Writing to another JSON type from elsewhere needs a further line like
// this one.
template void write_media_object_with(const CanReceiveMediaPermission&,
                                      const std::array<std::string_view, 6>&, nlohmann::json&);
}  // namespace detail

}  // namespace ploxa::core_types::participant_permissions
