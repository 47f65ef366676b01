// Video publishing settings: the maximum simulcast quality, the codec to force, the
// encodings (the "adaptiveHEVC" preset or one RTP encoding per quality), the adaptive-layer
// switch, and the per-track record {isPublishing, sendSettings} shared by every sent track.
//
// Read strictly from the host's JSON, merged into the stored publishing settings, compared
// by effective value to decide whether a sent track must change, and turned into the RTP
// encodings and the spatial layer the media session manager sends with. Plain values; any
// thread. Callers: the publishing settings (publishing.h) and the call manager.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/mediasoupclient/layer.h"
#include "ploxa/mediasoupclient/rtp_parameters.h"

namespace ploxa::api_settings {

using helpers::ApiResult;
using helpers::TOrDefault;
using mediasoupclient::Layer;
using mediasoupclient::RtpEncodingParameters;

enum class VideoQualitySetting : std::uint8_t { Low, Medium, High };
enum class CodecName : std::uint8_t { VP8, H264, H265 };
constexpr auto wire_enum(wire_json::Tag<VideoQualitySetting>) {
  using E = VideoQualitySetting;
  return wire_json::enumeration<E>("VideoQualitySetting", std::pair{E::Low, "low"},
                                   std::pair{E::Medium, "medium"}, std::pair{E::High, "high"});
}
constexpr auto wire_enum(wire_json::Tag<CodecName>) {
  using E = CodecName;
  return wire_json::enumeration<E>("CodecName", std::pair{E::VP8, "VP8"},
                                   std::pair{E::H264, "H264"}, std::pair{E::H265, "H265"});
}

std::string_view quality_str(VideoQualitySetting quality);  // "low", "medium", "high"
std::string_view codec_str(CodecName codec);                // "VP8", "H264", "H265"
nlohmann::json as_user_facing(VideoQualitySetting quality);
nlohmann::json as_user_facing(CodecName codec);
// low 0, medium 1, high 2.
Layer to_layer(VideoQualitySetting quality);

ApiResult<VideoQualitySetting> read_video_quality(const nlohmann::json& value);
ApiResult<CodecName> read_codec_name(const nlohmann::json& value);

struct HighQuality {
  static VideoQualitySetting get() { return VideoQualitySetting::High; }
};
struct TrueByDefault {
  static bool get() { return true; }
};

// At most one encoding per quality, iterated from low to high. Read sets are always
// {low}, {low, medium} or {low, medium, high}.
struct CustomVideoEncodings {
  std::map<VideoQualitySetting, RtpEncodingParameters> by_quality;
  friend bool operator==(const CustomVideoEncodings&, const CustomVideoEncodings&) = default;
};
ApiResult<CustomVideoEncodings> read_custom_video_encodings(const nlohmann::json& value);

// The "adaptiveHEVC" preset: one L1T2 encoding at 400 kb/s.
struct CustomVideoEncodingsMode {
  std::vector<RtpEncodingParameters> to_encodings_vec() const;
  friend bool operator==(CustomVideoEncodingsMode, CustomVideoEncodingsMode) { return true; }
};

// The preset or custom encodings; `Kind` gives the default and the reader's wording, so the
// camera's and the screen's encodings stay distinct types.
template <class Kind>
struct BasicEncodingsSettings {
  std::variant<CustomVideoEncodingsMode, CustomVideoEncodings> value = Kind::default_value();

  bool is_preset() const { return value.index() == 0; }
  std::vector<RtpEncodingParameters> to_encodings_vec() const;
  // Both custom: the union, the update winning per quality. Either preset: the preset.
  BasicEncodingsSettings merge_with(const BasicEncodingsSettings& update) const;
  friend bool operator==(const BasicEncodingsSettings&, const BasicEncodingsSettings&) = default;
};

struct CameraEncodingsKind {
  static CustomVideoEncodings default_value();
  static constexpr std::string_view kNotStringOrObject =
      "`CustomVideoEncodingsSettings` is not a string or object";
};
struct ScreenEncodingsKind {
  static CustomVideoEncodings default_value();
  static constexpr std::string_view kNotStringOrObject =
      "`ScreenVideoEncodingsSettings` is not a string or object";
};
using CustomVideoEncodingsSettings = BasicEncodingsSettings<CameraEncodingsKind>;
using ScreenVideoEncodingsSettings = BasicEncodingsSettings<ScreenEncodingsKind>;

template <class Kind>
ApiResult<BasicEncodingsSettings<Kind>> read_encodings_settings(const nlohmann::json& value);
template <class Kind>
nlohmann::json as_user_facing(const BasicEncodingsSettings<Kind>& encodings);

struct PloxaVideoSendSettings {
  TOrDefault<VideoQualitySetting, HighQuality> max_quality;
  TOrDefault<CodecName> preferred_codec;
  TOrDefault<CustomVideoEncodingsSettings> encodings;
  TOrDefault<bool, TrueByDefault> allow_adaptive_layers;

  PloxaVideoSendSettings merge_with(const PloxaVideoSendSettings& update) const;
  friend bool operator==(const PloxaVideoSendSettings&, const PloxaVideoSendSettings&) = default;
};
ApiResult<PloxaVideoSendSettings> read_video_send_settings(const nlohmann::json& value);
nlohmann::json as_user_facing(const PloxaVideoSendSettings& settings);

// One sent track: whether it is published and with which send settings.
template <class Send>
struct TrackPublishingSettings {
  TOrDefault<bool, TrueByDefault> is_publishing;
  TOrDefault<Send> send_settings;

  TrackPublishingSettings merge_with(const TrackPublishingSettings& update) const {
    return {is_publishing.merge_with(update.is_publishing),
            send_settings.merge_with(update.send_settings)};
  }
  friend bool operator==(const TrackPublishingSettings&, const TrackPublishingSettings&) = default;
};

template <class Send>
nlohmann::json as_user_facing(const TrackPublishingSettings<Send>& track) {
  return {{"isPublishing", track.is_publishing.make_value()},
          {"sendSettings", as_user_facing(track.send_settings.make_value())}};
}

// true/false is the publishing switch alone; an object has "isPublishing" (null refused) and
// "sendSettings" (null handed to the send-settings reader).
template <class Send, class SendReader>
ApiResult<TrackPublishingSettings<Send>> read_track_publishing(const nlohmann::json& value,
                                                               SendReader read_send) {
  TrackPublishingSettings<Send> out;
  if (value.is_boolean()) {
    out.is_publishing = value.get<bool>();
    return out;
  }
  if (!value.is_object()) {
    return helpers::api_error("Publish settings is not an object, a boolean shorthand");
  }
  if (auto s = helpers::check_strict(value, {"isPublishing", "sendSettings"}); !s) {
    return helpers::fail(s.error());
  }
  if (const auto* p = helpers::member(value, "isPublishing")) {
    if (helpers::is_from_defaults(*p)) {
      out.is_publishing = decltype(out.is_publishing)::reset();
    } else if (p->is_boolean()) {
      out.is_publishing = p->get<bool>();
    } else {
      return helpers::api_error("Could not treat `isPublishing` field as a boolean");
    }
  }
  if (const auto* s = helpers::member(value, "sendSettings")) {
    if (helpers::is_from_defaults(*s)) {
      out.send_settings = TOrDefault<Send>::reset();
    } else {
      ApiResult<Send> send = read_send(*s);
      if (!send) {
        return helpers::api_error("`sendSettings` is not a valid object: " + send.error().message);
      }
      out.send_settings = std::move(send).value();
    }
  }
  return out;
}

using PloxaCameraPublishingSettings = TrackPublishingSettings<PloxaVideoSendSettings>;
using PloxaCustomVideoTrackPublishingSettings = TrackPublishingSettings<PloxaVideoSendSettings>;
ApiResult<PloxaCameraPublishingSettings> read_camera_publishing(const nlohmann::json& value);

}  // namespace ploxa::api_settings
