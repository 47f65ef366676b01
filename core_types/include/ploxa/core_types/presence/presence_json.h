// Wire JSON of the presence record and its parts, through the wire-JSON kit.
//
// Read a record from the parsed "msgData" of "sig-presence" or an element of a "sig-ack"
// "presences" list with `read_presence`; write the local record with `write_presence`
// (a JSON value whose keys come out sorted). Unknown keys are skipped; "owner" and
// "permissions" are read, never written.
#pragma once

#include <nlohmann/json.hpp>

#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/wire_adapters.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types {
// A join time: milliseconds since the epoch, or a flag ("false or timestamp").
PLOXA_CORE_TYPES_WIRE_CODEC(JoinedAt);
}  // namespace ploxa::core_types

namespace ploxa::core_types::presence {

// Enumerations: their wire string, or {"<string>": null}.
template <class E, class... S>
constexpr auto presence_enum(std::string_view name, std::pair<E, S>... variants) {
  return wire_json::enumeration<E>(name, wire_json::EnumOptions<E>{.unit_variant = true},
                                   variants...);
}
constexpr auto wire_enum(wire_json::Tag<CallState>) {
  return presence_enum("CallState", std::pair{CallState::AcceptingCalls, "accepting-calls"},
                       std::pair{CallState::Passive, "passive"}, std::pair{CallState::Sfu, "sfu"},
                       std::pair{CallState::P2p, "p2p"});
}
constexpr auto wire_enum(wire_json::Tag<RtcImplementation>) {
  using E = RtcImplementation;
  return presence_enum("RtcImplementation", std::pair{E::Sfu, "sfu"},
                       std::pair{E::XToSfu, "x-to-sfu"}, std::pair{E::PeerToPeer, "peer-to-peer"});
}
constexpr auto wire_enum(wire_json::Tag<ParticipationType>) {
  using E = ParticipationType;
  return presence_enum("ParticipationType", std::pair{E::Full, "full"},
                       std::pair{E::ScreenSharingOnly, "screen-sharing-only"});
}
constexpr auto wire_enum(wire_json::Tag<NetworkType>) {
  return presence_enum("NetworkType", std::pair{NetworkType::VeryLow, "very-low"},
                       std::pair{NetworkType::Low, "low"});
}
constexpr auto wire_enum(wire_json::Tag<LeftReason>) {
  return presence_enum("LeftReason", std::pair{LeftReason::Hidden, "hidden"},
                       std::pair{LeftReason::LeftCall, "leftCall"});
}
PLOXA_CORE_TYPES_WIRE_CODEC(MuteState);

// `defaults` deeper than this fails the record: other participants control the nesting.
inline constexpr int kMaxDeviceInfoDepth = 16;

// The nested `defaults`, bounded to kMaxDeviceInfoDepth levels.
struct DeviceDefaultsAdapter {
  static wire_json::Status read(wire_json::Cursor c, std::unique_ptr<DeviceInfo>& out);
  static bool read_missing(std::unique_ptr<DeviceInfo>& out) {
    out.reset();
    return true;
  }
  static bool is_none(const std::unique_ptr<DeviceInfo>& v) { return v == nullptr; }
  static void write(const std::unique_ptr<DeviceInfo>& v, nlohmann::json& out);
  static void write(const std::unique_ptr<DeviceInfo>& v, nlohmann::ordered_json& out);
};

constexpr auto wire_record(wire_json::Tag<DeviceInfo>) {
  using namespace wire_json;
  using T = DeviceInfo;
  return record<T>("DeviceInfo", field<&T::video>("video", kSkipIfNone),
                   field<&T::video_device_label>("videoDeviceLabel", kSkipIfNone),
                   field<&T::audio>("audio", kSkipIfNone),
                   field<&T::audio_device_label>("audioDeviceLabel", kSkipIfNone),
                   field<&T::defaults, DeviceDefaultsAdapter>("defaults", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<CamInfoDetail>) {
  using namespace wire_json;
  return record<CamInfoDetail>("CamInfoDetail", field<&CamInfoDetail::id>("id"),
                               field<&CamInfoDetail::track_ids>("trackIds"));
}
constexpr auto wire_record(wire_json::Tag<CamInfo>) {
  using namespace wire_json;
  return record<CamInfo>("CamInfo", field<&CamInfo::sfu>("sfu", kSkipIfNone),
                         field<&CamInfo::peer_to_peer>("peer-to-peer", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<BrowserVersion>) {
  using namespace wire_json;
  return record<BrowserVersion>("BrowserVersion", field<&BrowserVersion::major>("major"),
                                field<&BrowserVersion::minor>("minor"));
}
constexpr auto wire_record(wire_json::Tag<BrowserInfo>) {
  using namespace wire_json;
  return record<BrowserInfo>("BrowserInfo", field<&BrowserInfo::name>("name"),
                             field<&BrowserInfo::version>("version"));
}
constexpr auto wire_record(wire_json::Tag<MuteParameters>) {
  using namespace wire_json;
  return record<MuteParameters>("MuteParameters", field<&MuteParameters::mute_all>("muteAll"),
                                field<&MuteParameters::mute_type>("muteType"));
}
constexpr auto wire_record(wire_json::Tag<RtcType>) {
  using namespace wire_json;
  return record<RtcType>("RtcType", field<&RtcType::implementation>("impl"));
}
constexpr auto wire_record(wire_json::Tag<CustomTrack>) {
  using namespace wire_json;
  return record<CustomTrack>("CustomTrack", field<&CustomTrack::kind>("kind"));
}
// "owner" and "permissions" are read, never written; the user id arrives as text or number.
constexpr auto wire_record(wire_json::Tag<PresenceData>) {
  using namespace wire_json;
  using namespace codec;
  using T = PresenceData;
  return record<T>(
      "PresenceData", field<&T::id>("id"), field<&T::call_state>("callState", kDefault),
      field<&T::rtc_type>("rtcType"), field<&T::device_type>("deviceType", kDefault),
      field<&T::devices>("devices"), field<&T::participation_type>("participationType", kDefault),
      field<&T::audio_state>("audioState", kDefault),
      field<&T::video_state>("videoState", kDefault),
      field<&T::bandwidth_mute_list>("bandwidthMuteList", kDefault),
      field<&T::country_code>("countryCode", kDefault),
      field<&T::layout_style>("layoutStyle", kDefault), field<&T::meeting_name>("meetingName"),
      field<&T::network_type>("networkType", kDefault), field<&T::name>("name"),
      field<&T::user_id, LenientString>("user_id", kDefault),
      field<&T::owner>("owner", kDefault | kReadOnly), field<&T::emoji>("emoji"),
      field<&T::joined_at, JoinedAtCodec>("joinedAt", kDefault),
      field<&T::will_eject_at, MillisCodec>("willEjectAt", kDefault),
      field<&T::cam_info>("camInfo", kSkipIfNone),
      field<&T::screen_info>("screenInfo", kSkipIfNone),
      field<&T::screen_start, MillisCodec>("screenStart", kDefault),
      field<&T::screen_video_state>("screenVideoState", kDefault),
      field<&T::screen_audio_state>("screenAudioState", kDefault),
      field<&T::screen_video>("screenVideo", kDefault),
      field<&T::screen_audio>("screenAudio", kDefault), field<&T::avatar_id>("avatarId"),
      field<&T::permissions>("permissions", kReadOnly), field<&T::mtg_session>("mtgSession"),
      field<&T::chat_message>("chatMessage", kDefault),
      field<&T::mute_other_participants>("muteOtherParticipants", kDefault),
      field<&T::account_avatar>("accountAvatar"), field<&T::browser>("browser"),
      field<&T::packet_loss_detected>("packetLossDetected"),
      field<&T::custom_tracks>("customTracks"));
}

// Reads a record from a parsed message value (content picked by its "msgStr" tag).
wire_json::Result<PresenceData> read_presence(const nlohmann::json& value);
// The record as a JSON value (keys sorted), for "sig-presence" and "join-for-sig".
nlohmann::json write_presence(const PresenceData& presence);

}  // namespace ploxa::core_types::presence
