/*
 * Reads, merges and renders video send settings: quality, codec, and the encodings for each
 * quality. Encodings are either the `adaptiveHEVC` mode or a custom set keyed by quality, and
 * BasicEncodingsSettings holds one of the two for both camera and screen. The Kind parameter
 * supplies what differs between them, namely the default encodings and an error text. JSON passes
 * from read_encodings_settings to read_custom_video_encodings and on to read_encoding, with each
 * level adding its own context to an error.
 */
#include "ploxa/api_settings/publishing/video.h"

#include <algorithm>
#include <array>

namespace ploxa::api_settings {

using helpers::api_error;
using helpers::JsonApiError;
using nlohmann::json;

namespace {
// Sets the three values that the built-in encodings differ in; the other parameters keep the
// struct's defaults.
RtpEncodingParameters encoding(float scale_down, std::uint32_t bitrate, float framerate) {
  RtpEncodingParameters p;
  p.scale_resolution_down_by = scale_down;
  p.max_bitrate = bitrate;
  p.max_framerate = framerate;
  return p;
}

}  // namespace

std::string_view quality_str(VideoQualitySetting quality) {
  return wire_json::variant_name(quality);
}

std::string_view codec_str(CodecName codec) {
  return wire_json::variant_name(codec);
}

json as_user_facing(VideoQualitySetting quality) {
  return std::string(quality_str(quality));
}
json as_user_facing(CodecName codec) {
  return std::string(codec_str(codec));
}

// The enumerator's number is used directly as the layer number, so reordering VideoQualitySetting
// would change which layer each quality selects.
Layer to_layer(VideoQualitySetting quality) {
  return Layer(static_cast<std::uint8_t>(quality));
}

ApiResult<VideoQualitySetting> read_video_quality(const json& value) {
  return helpers::read_enum<VideoQualitySetting>(value);
}

ApiResult<CodecName> read_codec_name(const json& value) {
  return helpers::read_enum<CodecName>(value);
}

namespace {

// The temporal layering the video encoders run; any other mode would be sent as one layer.
constexpr std::array<std::string_view, 3> kScalabilityModes = {"L1T1", "L1T2", "L1T3"};

// Checks come in a set order: object, then known keys, then the types of the values, then the
// scalability mode. The messages carry no quality name, since read_custom_video_encodings puts it
// in front.
ApiResult<RtpEncodingParameters> read_encoding(const json& item) {
  if (!item.is_object()) return api_error("not an object, got " + helpers::debug_json(item));
  // Every member an encoding may hold: a misspelt one would otherwise vanish unseen.
  auto strict =
      helpers::check_strict(item, {"active", "ssrc", "rid", "codecPayloadType", "rtx", "dtx",
                                   "scalabilityMode", "scaleResolutionDownBy", "maxBitrate",
                                   "maxFramerate", "adaptivePtime", "priority", "networkPriority"});
  if (!strict) {
    return helpers::fail(strict.error());
  }
  auto params = wire_json::from_value<RtpEncodingParameters>(item);
  if (!params) return helpers::fail(JsonApiError::from(params.error()));
  // An encoding without a scalability mode passes; the list is consulted only when one is given.
  if (const auto& mode = params->scalability_mode;
      mode && std::find(kScalabilityModes.begin(), kScalabilityModes.end(), *mode) ==
                  kScalabilityModes.end()) {
    return api_error("`scalabilityMode` must be one of 'L1T1', 'L1T2', 'L1T3', got " +
                     helpers::quote_text(*mode));
  }
  return std::move(params).value();
}

}  // namespace

// Accepts three combinations: low, low with medium, or all three. An empty object is refused for
// want of `low`, and low with high is refused for want of `medium`.
ApiResult<CustomVideoEncodings> read_custom_video_encodings(const json& value) {
  // One sentence first, then which quality and what about it.
  auto invalid = [](const std::string& why) {
    return api_error("Invalid custom video encodings setting: " + why);
  };
  if (!value.is_object()) return invalid("not an object");
  CustomVideoEncodings out;
  for (const auto& [key, item] : value.items()) {
    // The key is wrapped as a JSON string so that the same enum reader serves both keys and
    // values.
    auto quality = read_video_quality(json(key));
    if (!quality) return invalid(quality.error().message);
    auto params = read_encoding(item);
    if (!params) return invalid("`" + key + "`: " + params.error().message);
    out.by_quality.emplace(*quality, std::move(params).value());
  }
  // These checks wait until the loop is done because the members may come in any order.
  const auto& q = out.by_quality;
  if (!q.contains(VideoQualitySetting::Low)) {
    return invalid("`low` is required in every update (with `medium` and `high` optional)");
  }
  if (q.contains(VideoQualitySetting::High) && !q.contains(VideoQualitySetting::Medium)) {
    return invalid("`high` is given without `medium`");
  }
  return out;
}

// The mode stands for a single full-size encoding at up to 400000 and 30 frames, with two temporal
// layers (L1T2).
std::vector<RtpEncodingParameters> CustomVideoEncodingsMode::to_encodings_vec() const {
  RtpEncodingParameters p = encoding(1.0f, 400000, 30.0f);
  p.scalability_mode = "L1T2";
  return {p};
}

// The scale divides width and height. A 1280x720 capture is sent as 320x180 for Low, 640x360 for
// Medium and 1280x720 for High.
CustomVideoEncodings CameraEncodingsKind::default_value() {
  return {{{VideoQualitySetting::Low, encoding(4.0f, 90000, 15.0f)},
           {VideoQualitySetting::Medium, encoding(2.0f, 200000, 15.0f)},
           {VideoQualitySetting::High, encoding(1.0f, 680000, 30.0f)}}};
}

// Screen video has one encoding by default, at full size, filed under Low because that is the
// quality a custom set must hold.
CustomVideoEncodings ScreenEncodingsKind::default_value() {
  return {{{VideoQualitySetting::Low, encoding(1.0f, 2000000, 30.0f)}}};
}

// Custom encodings come out in the iteration order of by_quality, and the quality itself is not
// carried into the vector.
template <class Kind>
std::vector<RtpEncodingParameters> BasicEncodingsSettings<Kind>::to_encodings_vec() const {
  if (const auto* preset = std::get_if<CustomVideoEncodingsMode>(&value)) {
    return preset->to_encodings_vec();
  }
  std::vector<RtpEncodingParameters> out;
  for (const auto& [quality, params] : std::get<CustomVideoEncodings>(value).by_quality) {
    out.push_back(params);
  }
  return out;
}

template <class Kind>
BasicEncodingsSettings<Kind> BasicEncodingsSettings<Kind>::merge_with(
    const BasicEncodingsSettings& update) const {
  if (is_preset() || update.is_preset()) return {CustomVideoEncodingsMode{}};
  // With custom encodings on both sides, the update replaces whole qualities and the others
  // survive: {low, medium} updated with {low} keeps its medium. Parameters inside one quality are
  // not blended, so a max_bitrate absent from the update's low is not taken from the old one.
  // Joining two sets that each have low, and medium wherever there is high, keeps both rules.
  CustomVideoEncodings merged = std::get<CustomVideoEncodings>(value);
  for (const auto& [quality, params] : std::get<CustomVideoEncodings>(update.value).by_quality) {
    merged.by_quality.insert_or_assign(quality, params);
  }
  return {std::move(merged)};
}

// A string must be the mode's exact name, and an object is read as custom encodings. Any other
// type gets the Kind's own message, so camera and screen errors can be told apart.
template <class Kind>
ApiResult<BasicEncodingsSettings<Kind>> read_encodings_settings(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "adaptiveHEVC") return BasicEncodingsSettings<Kind>{CustomVideoEncodingsMode{}};
    JsonApiError inner{helpers::quote_text(text) + " is not one of 'adaptiveHEVC'"};
    return api_error(helpers::wrap("Invalid encodings ", inner));
  }
  if (value.is_object()) {
    auto custom = read_custom_video_encodings(value);
    if (!custom) return api_error(helpers::wrap("Invalid encodings ", custom.error()));
    return BasicEncodingsSettings<Kind>{std::move(custom).value()};
  }
  return api_error(std::string(Kind::kNotStringOrObject));
}

template <class Kind>
json as_user_facing(const BasicEncodingsSettings<Kind>& encodings) {
  // This is the same text that read_encodings_settings accepts, so the mode survives being
  // rendered and read again.
  if (encodings.is_preset()) return "adaptiveHEVC";
  json out = json::object();
  for (const auto& [quality, params] : std::get<CustomVideoEncodings>(encodings.value).by_quality) {
    out[std::string(quality_str(quality))] = wire_json::to_value(params);
  }
  return out;
}

// The template bodies live in this source file, so other sources can link against them only for
// the kinds instantiated here. A new Kind needs its own lines.
template struct BasicEncodingsSettings<CameraEncodingsKind>;
template struct BasicEncodingsSettings<ScreenEncodingsKind>;
template ApiResult<CustomVideoEncodingsSettings> read_encodings_settings(const json&);
template ApiResult<ScreenVideoEncodingsSettings> read_encodings_settings(const json&);
template json as_user_facing(const CustomVideoEncodingsSettings&);
template json as_user_facing(const ScreenVideoEncodingsSettings&);

// Matched by position, so the order must follow the struct's declaration.
PloxaVideoSendSettings PloxaVideoSendSettings::merge_with(const PloxaVideoSendSettings& u) const {
  return {max_quality.merge_with(u.max_quality), preferred_codec.merge_with(u.preferred_codec),
          encodings.merge_with(u.encodings),
          allow_adaptive_layers.merge_with(u.allow_adaptive_layers)};
}

std::string codec_to_force_error(const wire_json::Error& inner) {
  return helpers::wrapped<"Invalid codec to force ">(inner) + ", not one of " +
         helpers::choices<CodecName>();
}

ApiResult<PloxaVideoSendSettings> read_video_send_settings(const json& value) {
  return helpers::read_settings<PloxaVideoSendSettings>(value);
}

json as_user_facing(const PloxaVideoSendSettings& s) {
  return wire_json::to_value(s);
}

ApiResult<PloxaCameraPublishingSettings> read_camera_publishing(const json& value) {
  return read_track_publishing<PloxaVideoSendSettings>(value);
}

}  // namespace ploxa::api_settings
