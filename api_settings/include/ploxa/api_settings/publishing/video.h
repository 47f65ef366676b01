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

#include "ploxa/api_settings/helpers/fields.h"
#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/rtp/layer.h"
#include "ploxa/rtp/rtp_parameters.h"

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

// "Invalid codec to force JsonApiError { ... }, not one of 'VP8', 'H264', 'H265'"
std::string codec_to_force_error(const wire_json::Error& inner);

// The fields every video send record shares, each failure worded with its field.
namespace send_fields {
using MaxQuality =
    helpers::OrDefault<wire_json::WrapError<helpers::Via<&read_video_quality>,
                                            &helpers::wrapped<"Invalid max quality ">>>;
using PreferredCodec =
    helpers::OrDefault<wire_json::WrapError<helpers::Via<&read_codec_name>, &codec_to_force_error>>;
template <class Kind>
using Encodings = helpers::OrDefault<
    wire_json::WrapError<helpers::Via<&read_encodings_settings<Kind>>,
                         &helpers::wrapped<"Invalid custom encoding settings ">>>;
using AllowAdaptiveLayers =
    helpers::OrDefault<wire_json::WrapError<helpers::Bool<"allow_adaptive_layers is not a boolean">,
                                            &helpers::wrapped<"Invalid allow adaptive layers ">>>;
}  // namespace send_fields

constexpr auto wire_record(wire_json::Tag<PloxaVideoSendSettings>) {
  using S = PloxaVideoSendSettings;
  using wire_json::field;
  return wire_json::record<S>(
      "PloxaVideoSendSettings", helpers::strict("PloxaVideoSendSettings is not an object"),
      field<&S::max_quality, send_fields::MaxQuality>("maxQuality"),
      field<&S::preferred_codec, send_fields::PreferredCodec>("preferredCodec"),
      field<&S::encodings, send_fields::Encodings<CameraEncodingsKind>>("encodings"),
      field<&S::allow_adaptive_layers, send_fields::AllowAdaptiveLayers>("allowAdaptiveLayers"));
}
ApiResult<PloxaVideoSendSettings> read_video_send_settings(const nlohmann::json& value);
nlohmann::json as_user_facing(const PloxaVideoSendSettings& settings);

// The send settings reader of each sent track's settings type, found by its tag.
inline ApiResult<PloxaVideoSendSettings> read_send_settings(wire_json::Tag<PloxaVideoSendSettings>,
                                                            const nlohmann::json& value) {
  return read_video_send_settings(value);
}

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

namespace publishing_fields {
// "fromDefaults" or a boolean; null is refused like any other value.
struct IsPublishing {
  template <class D>
  static wire_json::Status read(wire_json::Cursor c, TOrDefault<bool, D>& out) {
    const wire_json::Node& n = c.node();
    if (n.is_string() && n.as_string() == helpers::kFromDefaults) {
      out = TOrDefault<bool, D>::reset();
    } else if (n.is_bool()) {
      out = n.as_bool();
    } else {
      return c.custom("Could not treat `isPublishing` field as a boolean");
    }
    return {};
  }
  template <class D>
  static bool read_missing(TOrDefault<bool, D>& out) {
    out = TOrDefault<bool, D>();
    return true;
  }
  template <class D, class J>
  static void write(const TOrDefault<bool, D>& field, J& out) {
    out = field.make_value();
  }
};
// "fromDefaults" or the track's send settings; null goes to the send settings reader.
struct SendSettings {
  template <class Send>
  static wire_json::Status read(wire_json::Cursor c, TOrDefault<Send>& out) {
    const wire_json::Node& n = c.node();
    if (n.is_string() && n.as_string() == helpers::kFromDefaults) {
      out = TOrDefault<Send>::reset();
      return {};
    }
    ApiResult<Send> send = read_send_settings(wire_json::Tag<Send>{}, n.to_json());
    if (!send) return c.custom("`sendSettings` is not a valid object: " + send.error().message);
    out = std::move(send).value();
    return {};
  }
  template <class Send>
  static bool read_missing(TOrDefault<Send>& out) {
    out = TOrDefault<Send>();
    return true;
  }
  template <class Send, class J>
  static void write(const TOrDefault<Send>& field, J& out) {
    out = J(as_user_facing(field.make_value()));
  }
};
}  // namespace publishing_fields

template <class Send>
constexpr auto wire_record(wire_json::Tag<TrackPublishingSettings<Send>>) {
  using T = TrackPublishingSettings<Send>;
  using wire_json::field;
  return wire_json::record<T>(
      "TrackPublishingSettings",
      helpers::strict("Publish settings is not an object, a boolean shorthand"),
      field<&T::is_publishing, publishing_fields::IsPublishing>("isPublishing"),
      field<&T::send_settings, publishing_fields::SendSettings>("sendSettings"));
}

template <class Send>
nlohmann::json as_user_facing(const TrackPublishingSettings<Send>& track) {
  return wire_json::to_value(track);
}

// true/false is the publishing switch alone; otherwise the record {isPublishing, sendSettings}.
template <class Send>
ApiResult<TrackPublishingSettings<Send>> read_track_publishing(const nlohmann::json& value) {
  if (value.is_boolean()) {
    TrackPublishingSettings<Send> out;
    out.is_publishing = value.get<bool>();
    return out;
  }
  return helpers::read_settings<TrackPublishingSettings<Send>>(value);
}

using PloxaCameraPublishingSettings = TrackPublishingSettings<PloxaVideoSendSettings>;
using PloxaCustomVideoTrackPublishingSettings = TrackPublishingSettings<PloxaVideoSendSettings>;
ApiResult<PloxaCameraPublishingSettings> read_camera_publishing(const nlohmann::json& value);

}  // namespace ploxa::api_settings
