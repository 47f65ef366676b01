#include "ploxa/core_types/presence/presence_json.h"

#include <fmt/format.h>

#include "codec_util.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::core_types {
namespace {
template <class J>
void write_joined_at(const JoinedAt& v, J& out) {
  out = v.unix_millis();
}
}  // namespace

wire_json::Status wire_read(wire_json::Tag<JoinedAt>, wire_json::Cursor c, JoinedAt& out) {
  return codec::JoinedAtCodec::read(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(JoinedAt, write_joined_at)

}  // namespace ploxa::core_types

namespace ploxa::core_types::presence {
namespace {

using namespace wire_json;  // NOLINT

template <class T, std::size_t N>
constexpr RecordInfo info_of(const Record<T, N>& r) {
  return {r.name, r.fields.data(), N, r.options};
}

// How deep the `defaults` chain being read is, on this thread.
thread_local int device_info_depth = 0;

struct DefaultsAdapter {
  static Status read(Cursor c, std::unique_ptr<DeviceInfo>& out) {
    if (c.node().is_null()) {
      out.reset();
      return {};
    }
    if (device_info_depth >= kMaxDeviceInfoDepth) {
      return c.custom(
          fmt::format("DeviceInfo defaults nested deeper than {} levels", kMaxDeviceInfoDepth));
    }
    auto value = std::make_unique<DeviceInfo>();
    Status s = wire_json::read(c, *value);
    if (s) out = std::move(value);
    return s;
  }
  static bool read_missing(std::unique_ptr<DeviceInfo>& out) {
    out.reset();
    return true;
  }
  static bool is_none(const std::unique_ptr<DeviceInfo>& v) { return v == nullptr; }
  template <class J>
  static void write(const std::unique_ptr<DeviceInfo>& v, J& out) {
    if (v) {
      wire_json::write(*v, out);
    } else {
      out = nullptr;
    }
  }
};

constexpr auto kDeviceInfoRecord =
    record<DeviceInfo>("DeviceInfo", field<&DeviceInfo::video>("video", kSkipIfNone),
                       field<&DeviceInfo::video_device_label>("videoDeviceLabel", kSkipIfNone),
                       field<&DeviceInfo::audio>("audio", kSkipIfNone),
                       field<&DeviceInfo::audio_device_label>("audioDeviceLabel", kSkipIfNone),
                       field<&DeviceInfo::defaults, DefaultsAdapter>("defaults", kSkipIfNone));
constexpr auto kCamInfoDetailRecord = record<CamInfoDetail>(
    "CamInfoDetail", field<&CamInfoDetail::id>("id"), field<&CamInfoDetail::track_ids>("trackIds"));
constexpr auto kCamInfoRecord =
    record<CamInfo>("CamInfo", field<&CamInfo::sfu>("sfu", kSkipIfNone),
                    field<&CamInfo::peer_to_peer>("peer-to-peer", kSkipIfNone));
constexpr auto kBrowserVersionRecord =
    record<BrowserVersion>("BrowserVersion", field<&BrowserVersion::major>("major"),
                           field<&BrowserVersion::minor>("minor"));
constexpr auto kBrowserInfoRecord = record<BrowserInfo>(
    "BrowserInfo", field<&BrowserInfo::name>("name"), field<&BrowserInfo::version>("version"));
constexpr auto kMuteParametersRecord =
    record<MuteParameters>("MuteParameters", field<&MuteParameters::mute_all>("muteAll"),
                           field<&MuteParameters::mute_type>("muteType"));
constexpr auto kRtcTypeRecord = record<RtcType>("RtcType", field<&RtcType::implementation>("impl"));
constexpr auto kCustomTrackRecord =
    record<CustomTrack>("CustomTrack", field<&CustomTrack::kind>("kind"));

// The user id arrives as text or as a number.
using UserIdAdapter = codec::LenientString;

constexpr auto kPresenceRecord = record<PresenceData>(
    "PresenceData", field<&PresenceData::id>("id"),
    field<&PresenceData::call_state>("callState", kDefault),
    field<&PresenceData::rtc_type>("rtcType"),
    field<&PresenceData::device_type>("deviceType", kDefault),
    field<&PresenceData::devices>("devices"),
    field<&PresenceData::participation_type>("participationType", kDefault),
    field<&PresenceData::audio_state>("audioState", kDefault),
    field<&PresenceData::video_state>("videoState", kDefault),
    field<&PresenceData::bandwidth_mute_list>("bandwidthMuteList", kDefault),
    field<&PresenceData::country_code>("countryCode", kDefault),
    field<&PresenceData::layout_style>("layoutStyle", kDefault),
    field<&PresenceData::meeting_name>("meetingName"),
    field<&PresenceData::network_type>("networkType", kDefault), field<&PresenceData::name>("name"),
    field<&PresenceData::user_id, UserIdAdapter>("user_id", kDefault),
    field<&PresenceData::owner>("owner", kDefault | kReadOnly),
    field<&PresenceData::emoji>("emoji"),
    field<&PresenceData::joined_at, codec::JoinedAtCodec>("joinedAt", kDefault),
    field<&PresenceData::will_eject_at, codec::MillisCodec>("willEjectAt", kDefault),
    field<&PresenceData::cam_info>("camInfo", kSkipIfNone),
    field<&PresenceData::screen_info>("screenInfo", kSkipIfNone),
    field<&PresenceData::screen_start, codec::MillisCodec>("screenStart", kDefault),
    field<&PresenceData::screen_video_state>("screenVideoState", kDefault),
    field<&PresenceData::screen_audio_state>("screenAudioState", kDefault),
    field<&PresenceData::screen_video>("screenVideo", kDefault),
    field<&PresenceData::screen_audio>("screenAudio", kDefault),
    field<&PresenceData::avatar_id>("avatarId"),
    field<&PresenceData::permissions>("permissions", kReadOnly),
    field<&PresenceData::mtg_session>("mtgSession"),
    field<&PresenceData::chat_message>("chatMessage", kDefault),
    field<&PresenceData::mute_other_participants>("muteOtherParticipants", kDefault),
    field<&PresenceData::account_avatar>("accountAvatar"), field<&PresenceData::browser>("browser"),
    field<&PresenceData::packet_loss_detected>("packetLossDetected"),
    field<&PresenceData::custom_tracks>("customTracks"));

constexpr RecordInfo kDeviceInfoInfo = info_of(kDeviceInfoRecord);
constexpr RecordInfo kCamInfoDetailInfo = info_of(kCamInfoDetailRecord);
constexpr RecordInfo kCamInfoInfo = info_of(kCamInfoRecord);
constexpr RecordInfo kBrowserVersionInfo = info_of(kBrowserVersionRecord);
constexpr RecordInfo kBrowserInfoInfo = info_of(kBrowserInfoRecord);
constexpr RecordInfo kMuteParametersInfo = info_of(kMuteParametersRecord);
constexpr RecordInfo kRtcTypeInfo = info_of(kRtcTypeRecord);
constexpr RecordInfo kCustomTrackInfo = info_of(kCustomTrackRecord);
constexpr RecordInfo kPresenceInfo = info_of(kPresenceRecord);

template <class J>
void write_mute_state(const MuteState& v, J& out) {
  out = v.to_wire();
}
#define PLOXA_RECORD_WRITER(name, info) \
  template <class J>                    \
  void name(const auto& v, J& out) {    \
    write_record(info, &v, out);        \
  }
PLOXA_RECORD_WRITER(write_device_info, kDeviceInfoInfo)
PLOXA_RECORD_WRITER(write_cam_info_detail, kCamInfoDetailInfo)
PLOXA_RECORD_WRITER(write_cam_info, kCamInfoInfo)
PLOXA_RECORD_WRITER(write_browser_version, kBrowserVersionInfo)
PLOXA_RECORD_WRITER(write_browser_info, kBrowserInfoInfo)
PLOXA_RECORD_WRITER(write_mute_parameters, kMuteParametersInfo)
PLOXA_RECORD_WRITER(write_rtc_type, kRtcTypeInfo)
PLOXA_RECORD_WRITER(write_custom_track, kCustomTrackInfo)
PLOXA_RECORD_WRITER(write_presence_record, kPresenceInfo)
#undef PLOXA_RECORD_WRITER

constexpr std::array<std::string_view, 4> kCallStateNames{"accepting-calls", "passive", "sfu",
                                                          "p2p"};
constexpr std::array<std::string_view, 3> kRtcNames{"sfu", "x-to-sfu", "peer-to-peer"};
constexpr std::array<std::string_view, 2> kParticipationNames{"full", "screen-sharing-only"};
constexpr std::array<std::string_view, 2> kNetworkNames{"very-low", "low"};
constexpr std::array<std::string_view, 2> kLeftReasonNames{"hidden", "leftCall"};

template <class E, std::size_t N, class J>
void write_enum(const std::array<std::string_view, N>& names, E value, J& out) {
  out = std::string(names[static_cast<std::size_t>(value)]);
}
template <class J>
void write_call_state(const CallState& v, J& out) {
  write_enum(kCallStateNames, v, out);
}
template <class J>
void write_rtc(const RtcImplementation& v, J& out) {
  write_enum(kRtcNames, v, out);
}
template <class J>
void write_participation(const ParticipationType& v, J& out) {
  write_enum(kParticipationNames, v, out);
}
template <class J>
void write_network(const NetworkType& v, J& out) {
  write_enum(kNetworkNames, v, out);
}
template <class J>
void write_left_reason(const LeftReason& v, J& out) {
  write_enum(kLeftReasonNames, v, out);
}

}  // namespace

Status wire_read(Tag<CallState>, Cursor c, CallState& out) {
  return codec::read_enum(c, kCallStateNames, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(CallState, write_call_state)
Status wire_read(Tag<RtcImplementation>, Cursor c, RtcImplementation& out) {
  return codec::read_enum(c, kRtcNames, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(RtcImplementation, write_rtc)
Status wire_read(Tag<ParticipationType>, Cursor c, ParticipationType& out) {
  return codec::read_enum(c, kParticipationNames, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(ParticipationType, write_participation)
Status wire_read(Tag<NetworkType>, Cursor c, NetworkType& out) {
  return codec::read_enum(c, kNetworkNames, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(NetworkType, write_network)
Status wire_read(Tag<LeftReason>, Cursor c, LeftReason& out) {
  return codec::read_enum(c, kLeftReasonNames, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(LeftReason, write_left_reason)

Status wire_read(Tag<MuteState>, Cursor c, MuteState& out) {
  return codec::MuteStateCodec::read(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MuteState, write_mute_state)

Status wire_read(Tag<DeviceInfo>, Cursor c, DeviceInfo& out) {
  ++device_info_depth;
  Status s = read_record(c, kDeviceInfoInfo, &out);
  --device_info_depth;
  return s;
}
PLOXA_CORE_TYPES_WIRE_WRITERS(DeviceInfo, write_device_info)

Status wire_read(Tag<CamInfoDetail>, Cursor c, CamInfoDetail& out) {
  return read_record(c, kCamInfoDetailInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(CamInfoDetail, write_cam_info_detail)

Status wire_read(Tag<CamInfo>, Cursor c, CamInfo& out) {
  return read_record(c, kCamInfoInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(CamInfo, write_cam_info)

Status wire_read(Tag<BrowserVersion>, Cursor c, BrowserVersion& out) {
  return read_record(c, kBrowserVersionInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(BrowserVersion, write_browser_version)

Status wire_read(Tag<BrowserInfo>, Cursor c, BrowserInfo& out) {
  return read_record(c, kBrowserInfoInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(BrowserInfo, write_browser_info)

Status wire_read(Tag<MuteParameters>, Cursor c, MuteParameters& out) {
  return read_record(c, kMuteParametersInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MuteParameters, write_mute_parameters)

Status wire_read(Tag<RtcType>, Cursor c, RtcType& out) {
  return read_record(c, kRtcTypeInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(RtcType, write_rtc_type)

Status wire_read(Tag<CustomTrack>, Cursor c, CustomTrack& out) {
  return read_record(c, kCustomTrackInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(CustomTrack, write_custom_track)

Status wire_read(Tag<PresenceData>, Cursor c, PresenceData& out) {
  return read_record(c, kPresenceInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(PresenceData, write_presence_record)

Result<PresenceData> read_presence(const nlohmann::json& value) {
  return from_value<PresenceData>(value, ReadMode::Buffered);
}

nlohmann::json write_presence(const PresenceData& presence) {
  return to_value(presence);
}

}  // namespace ploxa::core_types::presence
