// Setting property values: the small typed values inside the input and streaming settings
// (device id, facing mode, video processor, sizes, frame rate, zoom, torch, bitrates).
// Device id, facing mode and video processor have readers of their own with their own
// texts (the field adapters below); the scalars are read by the record holding them. Plain
// values, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/fields.h"
#include "ploxa/api_settings/helpers/json_api_error.h"

namespace ploxa::api_settings {

using helpers::ApiResult;

using DeviceId = std::string;
using VideoWidth = std::uint16_t;
using VideoHeight = std::uint16_t;
using FrameRate = std::uint8_t;
using Bitrate = std::uint16_t;
using MaxDuration = std::uint32_t;
using CameraZoomSetting = double;
using CameraTorchSetting = bool;
using IsEnabled = bool;

inline constexpr std::string_view kDefaultDeviceId = "default";

enum class FacingMode : std::uint8_t { User, Environment, Left, Right };
constexpr auto wire_enum(wire_json::Tag<FacingMode>) {
  return wire_json::enumeration<FacingMode>("FacingMode", std::pair{FacingMode::User, "user"},
                                            std::pair{FacingMode::Environment, "environment"},
                                            std::pair{FacingMode::Left, "left"},
                                            std::pair{FacingMode::Right, "right"});
}
std::string_view facing_mode_str(FacingMode mode);  // "user", ...
nlohmann::json as_user_facing(FacingMode mode);

struct VideoProcessorNone {
  friend bool operator==(VideoProcessorNone, VideoProcessorNone) { return true; }
};
struct VideoProcessorBackgroundImage {
  std::string path;
  friend bool operator==(const VideoProcessorBackgroundImage&,
                         const VideoProcessorBackgroundImage&) = default;
};
struct VideoProcessorBackgroundBlur {
  double strength = 0.0;  // NaN equals nothing
  friend bool operator==(const VideoProcessorBackgroundBlur&,
                         const VideoProcessorBackgroundBlur&) = default;
};
struct VideoProcessor {
  std::variant<VideoProcessorNone, VideoProcessorBackgroundImage, VideoProcessorBackgroundBlur>
      value;
  bool is_none() const { return value.index() == 0; }
  friend bool operator==(const VideoProcessor&, const VideoProcessor&) = default;
};
nlohmann::json as_user_facing(const VideoProcessor& processor);
// The JSON reader's texts ("missing field `processor`", "unknown variant ..."); written in
// the host form.
wire_json::Status wire_read(wire_json::Tag<VideoProcessor>, wire_json::Cursor c,
                            VideoProcessor& out);
template <class J>
void wire_write(wire_json::Tag<VideoProcessor>, const VideoProcessor& processor, J& out) {
  out = J(as_user_facing(processor));
}

namespace fields {
using DeviceId = helpers::String<"`deviceId` is not a string">;
// "`facingMode` is not a string", "Invalid value for `facingMode`: VariantNotFound"
struct FacingModeName {
  static wire_json::Status read(wire_json::Cursor c, FacingMode& out);
  template <class J>
  static void write(FacingMode mode, J& out) {
    wire_json::write(mode, out);
  }
};
}  // namespace fields

// "`deviceId` is not a string"
ApiResult<DeviceId> read_device_id(const nlohmann::json& value);
// "`facingMode` is not a string", "Invalid value for `facingMode`: VariantNotFound"
ApiResult<FacingMode> read_facing_mode(const nlohmann::json& value);
// The JSON reader's texts ("missing field `processor`", "unknown variant ...").
ApiResult<VideoProcessor> read_video_processor(const nlohmann::json& value);

}  // namespace ploxa::api_settings
