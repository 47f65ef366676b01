// The publishing settings: for the camera, the microphone, the screen video and any number
// of named custom video and audio tracks, whether each is sent and with which send
// settings. The call manager keeps the current value in its state, merges each host update
// into it and compares effective values to decide which tracks to send, stop or re-encode.
// Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "ploxa/api_settings/publishing/video.h"

namespace ploxa::api_settings {

enum class AudioQualityPreset : std::uint8_t { Speech, Music };
enum class ChannelConfig : std::uint8_t { Mono, Stereo };
constexpr auto wire_enum(wire_json::Tag<ChannelConfig>) {
  return wire_json::enumeration<ChannelConfig>("ChannelConfig",
                                               std::pair{ChannelConfig::Mono, "mono"},
                                               std::pair{ChannelConfig::Stereo, "stereo"});
}
std::string_view channel_config_str(ChannelConfig config);
nlohmann::json as_user_facing(ChannelConfig config);
ApiResult<ChannelConfig> read_channel_config(const nlohmann::json& value);

struct PloxaAudioSendSettingsConfig {
  TOrDefault<ChannelConfig> channel_config;  // Default/Reset: mono
  TOrDefault<std::uint32_t> bitrate;         // Default/Reset: unset

  std::optional<std::uint32_t> effective_bitrate() const;
  friend bool operator==(const PloxaAudioSendSettingsConfig& a,
                         const PloxaAudioSendSettingsConfig& b) {
    return a.channel_config == b.channel_config && a.effective_bitrate() == b.effective_bitrate();
  }
};

// A preset or a configuration. Two values never merge: the update replaces the stored one.
// Equal when they stand for the same configuration.
struct PloxaAudioSendSettings {
  std::variant<PloxaAudioSendSettingsConfig, AudioQualityPreset> value;
  PloxaAudioSendSettingsConfig config() const;
  friend bool operator==(const PloxaAudioSendSettings& a, const PloxaAudioSendSettings& b) {
    return a.config() == b.config();
  }
};
ApiResult<PloxaAudioSendSettings> read_audio_send_settings(const nlohmann::json& value);
inline ApiResult<PloxaAudioSendSettings> read_send_settings(wire_json::Tag<PloxaAudioSendSettings>,
                                                            const nlohmann::json& value) {
  return read_audio_send_settings(value);
}
nlohmann::json as_user_facing(const PloxaAudioSendSettings& settings);

struct PloxaScreenVideoSendSettings {
  TOrDefault<VideoQualitySetting, HighQuality> max_quality;
  TOrDefault<CodecName> preferred_codec;
  TOrDefault<ScreenVideoEncodingsSettings> encodings;

  PloxaScreenVideoSendSettings merge_with(const PloxaScreenVideoSendSettings& update) const;
  friend bool operator==(const PloxaScreenVideoSendSettings&,
                         const PloxaScreenVideoSendSettings&) = default;
};
constexpr auto wire_record(wire_json::Tag<PloxaScreenVideoSendSettings>) {
  using S = PloxaScreenVideoSendSettings;
  using wire_json::field;
  return wire_json::record<S>(
      "PloxaScreenVideoSendSettings",
      helpers::strict("PloxaScreenVideoSendSettings is not an object"),
      field<&S::max_quality, send_fields::MaxQuality>("maxQuality"),
      field<&S::preferred_codec, send_fields::PreferredCodec>("preferredCodec"),
      field<&S::encodings, send_fields::Encodings<ScreenEncodingsKind>>("encodings"));
}
ApiResult<PloxaScreenVideoSendSettings> read_screen_video_send_settings(const nlohmann::json& v);
inline ApiResult<PloxaScreenVideoSendSettings> read_send_settings(
    wire_json::Tag<PloxaScreenVideoSendSettings>, const nlohmann::json& value) {
  return read_screen_video_send_settings(value);
}
nlohmann::json as_user_facing(const PloxaScreenVideoSendSettings& settings);

using PloxaMicrophonePublishingSettings = TrackPublishingSettings<PloxaAudioSendSettings>;
using PloxaCustomAudioTrackPublishingSettings = TrackPublishingSettings<PloxaAudioSendSettings>;
using PloxaScreenVideoPublishingSettings = TrackPublishingSettings<PloxaScreenVideoSendSettings>;

using CustomVideoTrackPublishingSettingsMap =
    std::unordered_map<std::string, TOrDefault<PloxaCustomVideoTrackPublishingSettings>>;
using CustomAudioTrackPublishingSettingsMap =
    std::unordered_map<std::string, TOrDefault<PloxaCustomAudioTrackPublishingSettings>>;

struct PloxaPublishingSettings {
  TOrDefault<PloxaCameraPublishingSettings> camera;
  TOrDefault<PloxaMicrophonePublishingSettings> microphone;
  CustomVideoTrackPublishingSettingsMap custom_video;
  CustomAudioTrackPublishingSettingsMap custom_audio;
  TOrDefault<PloxaScreenVideoPublishingSettings> screen_video;

  PloxaPublishingSettings merge_with(const PloxaPublishingSettings& update) const;
  friend bool operator==(const PloxaPublishingSettings&, const PloxaPublishingSettings&) = default;
};

ApiResult<PloxaPublishingSettings> read_publishing_settings(const nlohmann::json& value);
nlohmann::json as_user_facing(const PloxaPublishingSettings& settings);

}  // namespace ploxa::api_settings
