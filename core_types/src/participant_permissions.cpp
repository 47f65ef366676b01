/*
 * Holds the naming tables and the decision rules for participant permissions. Names and
 * enumerators are converted through arrays indexed by enumerator value, with separate spellings
 * for the server and the user. Receive decisions turn a media type and optional custom name into a
 * track, then ask the most specific setting first and fall back towards the base. Edit and eject
 * decisions combine the admin permission with ownership and do not change any state.
 */
#include "ploxa/core_types/participant_permissions.h"

#include <array>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::core_types::participant_permissions {
namespace {

constexpr std::string_view kPermissionsTarget = "ploxa_core_types::participant_permissions";

// The position in each of these tables is the enumerator's numeric value, so the order must follow
// the enumeration. The server and user tables differ only in the first two entries: "video" and
// "audio" against "camera" and "microphone".
constexpr std::array<std::string_view, kCanSendValueCount> kServerNames{
    "video", "audio", "screenVideo", "screenAudio", "customVideo", "customAudio"};
constexpr std::array<std::string_view, kCanSendValueCount> kUserNames{
    "camera", "microphone", "screenVideo", "screenAudio", "customVideo", "customAudio"};
constexpr std::array<std::string_view, kCanSendValueCount> kSendDebugNames{
    "Camera", "Microphone", "ScreenVideo", "ScreenAudio", "CustomVideo", "CustomAudio"};
constexpr std::array<std::string_view, kCanAdminValueCount> kAdminNames{"participants", "streaming",
                                                                        "transcription"};
constexpr std::array<std::string_view, kCanAdminValueCount> kAdminDebugNames{
    "Participants", "Streaming", "Transcription"};

// Puts the separator before every name but the first, so {"a", "b"} gives 'a', 'b' and an empty
// array gives an empty string.
template <std::size_t N>
std::string quoted_list(const std::array<std::string_view, N>& names) {
  std::string out;
  for (const auto name : names) {
    if (!out.empty()) out += ", ";
    out += "'";
    out += name;
    out += "'";
  }
  return out;
}

// The match is exact and case-sensitive, and the index found becomes the enumerator. In
// kAdminNames, "streaming" is at index 1 and yields the enumerator with value 1.
template <typename E, std::size_t N>
std::optional<E> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Gives no value in three cases: no map at all, no entry for the key, or an entry that is silent
// about this track. The caller treats them alike and moves on to the next level.
std::optional<bool> lookup(const std::optional<MediaPermissionMap>& map, const std::string& key,
                           const ParticipantMediaTrack& track) {
  if (!map) return std::nullopt;
  const auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  return it->second.get_setting_for_track(track);
}

}  // namespace

// The value indexes the table directly, so it must be below kCanSendValueCount.
std::string_view server_name(CanSendPermissionValue value) {
  return kServerNames[static_cast<std::size_t>(value)];
}
std::string_view as_user_facing_str(CanSendPermissionValue value) {
  return kUserNames[static_cast<std::size_t>(value)];
}
std::string_view debug_name(CanSendPermissionValue value) {
  return kSendDebugNames[static_cast<std::size_t>(value)];
}
// Accepts server spellings only: "video" is found, "camera" is not. The user-input variant below
// behaves the other way round.
std::optional<CanSendPermissionValue> can_send_value_from_server_name(std::string_view name) {
  return find_name<CanSendPermissionValue>(kServerNames, name);
}
std::optional<CanSendPermissionValue> try_from_user_input(std::string_view name) {
  return find_name<CanSendPermissionValue>(kUserNames, name);
}
std::string comma_separated_list_of_server_values() {
  return quoted_list(kServerNames);
}
std::string comma_separated_list_of_user_values() {
  return quoted_list(kUserNames);
}
std::string comma_separated_list_of_user_media_types() {
  return quoted_list(kUserNames);
}

std::string_view admin_name(CanAdminPermissionValue value) {
  return kAdminNames[static_cast<std::size_t>(value)];
}
std::string_view debug_name(CanAdminPermissionValue value) {
  return kAdminDebugNames[static_cast<std::size_t>(value)];
}
std::optional<CanAdminPermissionValue> can_admin_value_from_name(std::string_view name) {
  return find_name<CanAdminPermissionValue>(kAdminNames, name);
}
std::string comma_separated_list_of_admin_values() {
  return quoted_list(kAdminNames);
}

CanSendPermission CanSendPermission::from_bool(bool all) {
  CanSendPermission out;
  if (all) {
    // Relies on the enumerators running from 0 to kCanSendValueCount - 1 without gaps. For false
    // the set stays empty.
    for (std::size_t i = 0; i < kCanSendValueCount; ++i) {
      out.values.insert(static_cast<CanSendPermissionValue>(i));
    }
  }
  return out;
}

CanAdminPermission CanAdminPermission::from_bool(bool all) {
  CanAdminPermission out;
  if (all) {
    for (std::size_t i = 0; i < kCanAdminValueCount; ++i) {
      out.values.insert(static_cast<CanAdminPermissionValue>(i));
    }
  }
  return out;
}

ParticipantMediaTrack ParticipantMediaTrack::from_media_type(
    ParticipantMediaType kind, const std::optional<std::string>& custom_name) {
  ParticipantMediaTrack track{kind, {}};
  // Only custom tracks carry a name, so one supplied for another kind is dropped. A custom track
  // without a name is logged and still returned, with its name left default-constructed.
  if (kind == ParticipantMediaType::CustomVideo || kind == ParticipantMediaType::CustomAudio) {
    if (custom_name) {
      track.custom_name = *custom_name;
    } else {
      PLOXA_WARN(kPermissionsTarget,
                 "There should always be a custom track name for ParticipantMediaType::{}",
                 debug_name(kind));
    }
  }
  return track;
}

// The custom maps get a "*" entry, which covers every custom name, so the result has an answer for
// every track kind.
CanReceiveMediaPermission CanReceiveMediaPermission::from_bool(bool all) {
  return {all, all, all, all, CustomPermissionMap{{"*", all}}, CustomPermissionMap{{"*", all}}};
}

// Unset is different from false: an unset field lets the search continue at a less specific level,
// while false ends it with a refusal.
CanReceiveMediaPermission CanReceiveMediaPermission::unset() {
  return {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Compares structure, not effect. Custom video of {"*": true, "logo": true} allows the same tracks
// as {"*": true}, but is not reducible to true.
bool CanReceiveMediaPermission::can_be_reduced_to_bool(bool value) const {
  return *this == from_bool(value);
}

// For custom tracks an exact name wins over "*". With {"*": true, "logo": false}, "logo" gives
// false and any other name gives true; without "*", an unlisted name gives no value.
std::optional<bool> CanReceiveMediaPermission::get_setting_for_track(
    const ParticipantMediaTrack& track) const {
  const std::optional<CustomPermissionMap>* map = nullptr;
  switch (track.kind) {
    case ParticipantMediaType::Camera:
      return camera;
    case ParticipantMediaType::Microphone:
      return microphone;
    case ParticipantMediaType::ScreenVideo:
      return screen_video;
    case ParticipantMediaType::ScreenAudio:
      return screen_audio;
    case ParticipantMediaType::CustomVideo:
      map = &custom_video;
      break;
    case ParticipantMediaType::CustomAudio:
      map = &custom_audio;
      break;
  }
  // Two separate conditions: no map was selected by the switch, or the selected map is unset.
  if (map == nullptr || !*map) return std::nullopt;
  if (auto it = (*map)->find(track.custom_name); it != (*map)->end()) return it->second;
  if (auto it = (*map)->find("*"); it != (*map)->end()) return it->second;
  return std::nullopt;
}

bool ParticipantPermissions::can_receive_media(ParticipantMediaType kind,
                                               const std::optional<std::string>& custom_name,
                                               const PeerId& participant_id,
                                               const std::optional<std::string>& user_id) const {
  const auto track = ParticipantMediaTrack::from_media_type(kind, custom_name);
  // The condition tests whether a setting exists, not whether it is true. An explicit false for
  // this participant therefore ends the search, even if the user id or the base would allow the
  // track.
  if (auto setting = lookup(can_receive.by_participant_id, participant_id.to_string(), track)) {
    return *setting;
  }
  if (user_id) {
    if (auto setting = lookup(can_receive.by_user_id, *user_id, track)) return *setting;
  }
  // A track that no level mentions is refused.
  return can_receive.base.get_setting_for_track(track).value_or(false);
}

// The editor must be a participant admin in every case, even as owner. After that, the checks only
// protect a target's own participant admin permission from being taken away.
bool ParticipantPermissions::can_edit_permissions(
    const ParticipantPermissions& target, bool target_is_owner, bool editor_is_owner,
    bool target_is_local, const ParticipantPermissionsUpdate& update) const {
  if (!is_participant_admin()) return false;
  // For a target that is not an owner, an owner editor or a participant editing itself may make
  // any change, including dropping admin rights.
  if (!target_is_owner && (editor_is_owner || target_is_local)) return true;
  if (!target.is_participant_admin()) return true;
  if (!update.can_admin) return true;
  // Reached when the target is a participant admin and the update replaces its admin set. The new
  // set must keep Participants: {Streaming} is refused, {Participants, Streaming} is accepted.
  return update.can_admin->values.contains(CanAdminPermissionValue::Participants);
}

bool ParticipantPermissions::can_remote_eject_participant(const ParticipantPermissions& target,
                                                          bool editor_is_owner) const {
  // Checked first, so an owner can eject an admin and needs no admin permission itself. Other
  // editors must be participant admins and can eject only those who are not.
  if (editor_is_owner) return true;
  if (!is_participant_admin()) return false;
  return !target.is_participant_admin();
}

}  // namespace ploxa::core_types::participant_permissions
