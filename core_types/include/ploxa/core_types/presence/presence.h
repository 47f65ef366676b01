// `PresenceData`: one participant's presence (35 fields: identity, call and media state,
// device, browser and network details, three points in time, custom tracks) with its
// sub-records and enumerations. The engine keeps one for the local participant, made by
// `PresenceData::new_local` and changed through the setters below, and one per remote
// participant, read from the signalling server's messages.
//
// Plain values; the call manager owns them on its loop. The wire codec (one JSON object,
// "sig-presence" and "join-for-sig") is presence_json.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/mute.h"
#include "ploxa/core_types/time.h"

namespace ploxa::core_types::presence {

enum class CallState : std::uint8_t { AcceptingCalls, Passive, Sfu, P2p };
enum class RtcImplementation : std::uint8_t { Sfu, XToSfu, PeerToPeer };
enum class ParticipationType : std::uint8_t { Full, ScreenSharingOnly };
enum class NetworkType : std::uint8_t { VeryLow, Low };
enum class LeftReason : std::uint8_t { Hidden, LeftCall };

struct DeviceInfo {
  std::optional<std::string> video;
  std::optional<std::string> video_device_label;
  std::optional<std::string> audio;
  std::optional<std::string> audio_device_label;
  // Another participant controls this nesting; the reader bounds its depth.
  std::unique_ptr<DeviceInfo> defaults;

  DeviceInfo() = default;
  DeviceInfo(const DeviceInfo& other);  // deep copy, `defaults` included
  DeviceInfo& operator=(const DeviceInfo& other);
  DeviceInfo(DeviceInfo&&) noexcept = default;
  DeviceInfo& operator=(DeviceInfo&&) noexcept = default;
  ~DeviceInfo();  // iterative: a deep chain must not exhaust the stack
  friend bool operator==(const DeviceInfo& a, const DeviceInfo& b);
};

struct CamInfoDetail {
  std::string id;
  std::vector<std::string> track_ids;
  friend bool operator==(const CamInfoDetail&, const CamInfoDetail&) = default;
};

struct CamInfo {
  std::optional<CamInfoDetail> sfu;
  std::optional<CamInfoDetail> peer_to_peer;
  friend bool operator==(const CamInfo&, const CamInfo&) = default;
};

struct BrowserVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  friend bool operator==(const BrowserVersion&, const BrowserVersion&) = default;
};

struct BrowserInfo {
  std::string name;
  std::optional<BrowserVersion> version;
  friend bool operator==(const BrowserInfo&, const BrowserInfo&) = default;
};

struct MuteParameters {
  bool mute_all = false;
  std::string mute_type;
  friend bool operator==(const MuteParameters&, const MuteParameters&) = default;
};

struct RtcType {
  std::optional<RtcImplementation> implementation;  // "impl" on the wire
  friend bool operator==(const RtcType&, const RtcType&) = default;
};

struct CustomTrack {
  std::string kind;
  friend bool operator==(const CustomTrack&, const CustomTrack&) = default;
};
using CustomTracks = std::map<std::string, CustomTrack>;

// The kind of a media device handed to `set_device`.
enum class MediaDeviceKind : std::uint8_t { AudioInput, AudioOutput, VideoInput };

struct PresenceData {
  PeerId id;
  CallState call_state = CallState::AcceptingCalls;
  std::optional<RtcType> rtc_type;
  std::string device_type = "browser";
  std::optional<DeviceInfo> devices;
  ParticipationType participation_type = ParticipationType::Full;
  MuteState audio_state;  // default "U"
  MuteState video_state;
  std::vector<PeerId> bandwidth_mute_list;
  std::string country_code = "USA";
  std::string layout_style = "browser";
  std::optional<std::string> meeting_name;
  NetworkType network_type = NetworkType::Low;
  std::optional<std::string> name;
  std::optional<std::string> user_id;
  bool owner = false;  // read from the server, never written
  std::optional<std::string> emoji;
  JoinedAt joined_at = JoinedAt::at(DateTime::unix_epoch());
  DateTime will_eject_at;
  std::optional<CamInfo> cam_info;
  std::optional<CamInfo> screen_info;
  DateTime screen_start;
  std::optional<MuteState> screen_video_state;
  std::optional<MuteState> screen_audio_state;
  bool screen_video = false;
  bool screen_audio = false;
  std::optional<std::string> avatar_id;
  // Read from the server, never written.
  std::optional<participant_permissions::ParticipantPermissions> permissions;
  std::optional<MeetingSessionData> mtg_session;
  std::optional<std::uint32_t> chat_message;
  MuteParameters mute_other_participants;
  std::optional<std::string> account_avatar;
  std::optional<BrowserInfo> browser;
  std::optional<std::string> packet_loss_detected;
  std::optional<CustomTracks> custom_tracks;

  // The local participant's starting record: joined now, over the SFU, every track
  // muted by its user.
  static PresenceData new_local(const PeerId& id);

  // Records the selected camera (video input) or microphone (audio input); an audio
  // output is not a presence device and is ignored.
  void set_device(std::string_view device_id, std::string_view label, MediaDeviceKind kind);
  // Store the state and set the matching share flag: sharing exactly when unmuted.
  void set_screen_video_state(const MuteState& state);
  void set_screen_audio_state(const MuteState& state);
  MuteState get_screen_video_state() const;
  MuteState get_screen_audio_state() const;

  friend bool operator==(const PresenceData&, const PresenceData&) = default;
};

// Diagnostic forms, for logs: the type name and the fields in declaration order.
std::string debug_string(const DeviceInfo& devices);
std::string debug_string(const CamInfo& info);
std::string debug_string(const PresenceData& presence);

std::string_view call_state_str(CallState value);
std::string_view rtc_implementation_str(RtcImplementation value);
std::string_view participation_type_str(ParticipationType value);
std::string_view network_type_str(NetworkType value);
std::string_view left_reason_str(LeftReason value);

}  // namespace ploxa::core_types::presence
