// What one participant may do (`ParticipantPermissions`) and the host's partial change of
// it (`ParticipantPermissionsUpdate`), with the predicates the engine asks before it
// sends, receives, administers, edits someone's permissions or ejects someone.
//
// Plain values, compared structurally and copied deeply; no thread, no lock. The call
// manager and its handlers call the predicates; the JSON forms (server, user input, host)
// live in participant_permissions_json.h. Media kinds have two vocabularies: the servers
// say "video"/"audio", the host says "camera"/"microphone"; both are kept here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "ploxa/core_types/id.h"

namespace ploxa::core_types::participant_permissions {

enum class CanSendPermissionValue : std::uint8_t {
  Camera,
  Microphone,
  ScreenVideo,
  ScreenAudio,
  CustomVideo,
  CustomAudio,
};
// The six values also name the media kind of a participant's track.
using ParticipantMediaType = CanSendPermissionValue;
inline constexpr std::size_t kCanSendValueCount = 6;

// "video", "audio", "screenVideo", ... (the server's names; also the display text).
std::string_view server_name(CanSendPermissionValue value);
// "camera", "microphone", "screenVideo", ... (the host's names).
std::string_view as_user_facing_str(CanSendPermissionValue value);
std::string_view debug_name(CanSendPermissionValue value);
std::optional<CanSendPermissionValue> can_send_value_from_server_name(std::string_view name);
// Refuses "video" and "audio": the host must say "camera" and "microphone".
std::optional<CanSendPermissionValue> try_from_user_input(std::string_view name);
// "'video', 'audio', 'screenVideo', 'screenAudio', 'customVideo', 'customAudio'"
std::string comma_separated_list_of_server_values();
// "'camera', 'microphone', 'screenVideo', 'screenAudio', 'customVideo', 'customAudio'"
std::string comma_separated_list_of_user_values();
std::string comma_separated_list_of_user_media_types();

enum class CanAdminPermissionValue : std::uint8_t { Participants, Streaming, Transcription };
inline constexpr std::size_t kCanAdminValueCount = 3;
std::string_view admin_name(CanAdminPermissionValue value);
std::string_view debug_name(CanAdminPermissionValue value);
std::optional<CanAdminPermissionValue> can_admin_value_from_name(std::string_view name);
// "'participants', 'streaming', 'transcription'"
std::string comma_separated_list_of_admin_values();

struct CanSendPermission {
  std::set<CanSendPermissionValue> values;

  static CanSendPermission from_bool(bool all);
  bool is_all() const { return values.size() == kCanSendValueCount; }
  friend bool operator==(const CanSendPermission&, const CanSendPermission&) = default;
};

struct CanAdminPermission {
  std::set<CanAdminPermissionValue> values;

  static CanAdminPermission from_bool(bool all);
  bool is_all() const { return values.size() == kCanAdminValueCount; }
  friend bool operator==(const CanAdminPermission&, const CanAdminPermission&) = default;
};

// One participant's track, by kind; the custom kinds carry the track's name.
struct ParticipantMediaTrack {
  ParticipantMediaType kind = ParticipantMediaType::Camera;
  std::string custom_name;  // only for CustomVideo and CustomAudio

  // A custom kind without a name logs a warning and uses the empty name.
  static ParticipantMediaTrack from_media_type(ParticipantMediaType kind,
                                               const std::optional<std::string>& custom_name);
};

using CustomPermissionMap = std::map<std::string, bool>;  // "*" is the wildcard entry

struct CanReceiveMediaPermission {
  std::optional<bool> camera = true;
  std::optional<bool> microphone = true;
  std::optional<bool> screen_video = true;
  std::optional<bool> screen_audio = true;
  std::optional<CustomPermissionMap> custom_video = CustomPermissionMap{{"*", true}};
  std::optional<CustomPermissionMap> custom_audio = CustomPermissionMap{{"*", true}};

  static CanReceiveMediaPermission from_bool(bool all);
  // Nothing set at all: the starting point of a partial record.
  static CanReceiveMediaPermission unset();
  // Equal to the record made from `value`.
  bool can_be_reduced_to_bool(bool value) const;
  // The setting of this level for one track; none when the level does not say.
  std::optional<bool> get_setting_for_track(const ParticipantMediaTrack& track) const;

  friend bool operator==(const CanReceiveMediaPermission&,
                         const CanReceiveMediaPermission&) = default;
};

using MediaPermissionMap = std::map<std::string, CanReceiveMediaPermission>;

struct CanReceivePermission {
  CanReceiveMediaPermission base;
  std::optional<MediaPermissionMap> by_user_id;
  std::optional<MediaPermissionMap> by_participant_id;  // keyed by lower-case UUID text

  friend bool operator==(const CanReceivePermission&, const CanReceivePermission&) = default;
};

struct CanReceivePermissionUpdate {
  std::optional<CanReceiveMediaPermission> base;
  std::optional<MediaPermissionMap> by_user_id;
  std::optional<MediaPermissionMap> by_participant_id;

  friend bool operator==(const CanReceivePermissionUpdate&,
                         const CanReceivePermissionUpdate&) = default;
};

struct ParticipantPermissionsUpdate {
  std::optional<bool> has_presence;
  std::optional<CanSendPermission> can_send;
  std::optional<CanReceivePermissionUpdate> can_receive;
  std::optional<CanAdminPermission> can_admin;

  friend bool operator==(const ParticipantPermissionsUpdate&,
                         const ParticipantPermissionsUpdate&) = default;
};

struct ParticipantPermissions {
  bool has_presence = false;
  CanSendPermission can_send;
  CanReceivePermission can_receive;
  CanAdminPermission can_admin;

  bool can_send_media(CanSendPermissionValue kind) const { return can_send.values.contains(kind); }
  // The first level with a setting decides: this participant's entry, then its user id's
  // entry, then `base`; no setting anywhere means no.
  bool can_receive_media(ParticipantMediaType kind, const std::optional<std::string>& custom_name,
                         const PeerId& participant_id,
                         const std::optional<std::string>& user_id) const;
  bool is_participant_admin() const { return has_admin(CanAdminPermissionValue::Participants); }
  bool is_streaming_admin() const { return has_admin(CanAdminPermissionValue::Streaming); }
  bool is_transcription_admin() const { return has_admin(CanAdminPermissionValue::Transcription); }
  // Called on the editor's permissions. A participants admin may change anyone's
  // permissions except take the participants right from another participants admin;
  // only the owner may do that, and never to an owner.
  bool can_edit_permissions(const ParticipantPermissions& target, bool target_is_owner,
                            bool editor_is_owner, bool target_is_local,
                            const ParticipantPermissionsUpdate& update) const;
  bool can_remote_eject_participant(const ParticipantPermissions& target,
                                    bool editor_is_owner) const;

  friend bool operator==(const ParticipantPermissions&, const ParticipantPermissions&) = default;

 private:
  bool has_admin(CanAdminPermissionValue value) const { return can_admin.values.contains(value); }
};

}  // namespace ploxa::core_types::participant_permissions
