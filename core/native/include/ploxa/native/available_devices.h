// The host's view of the platform's devices, and the options of listing them.
//
// `AvailableDevices` groups the devices the platform reports into cameras, microphones and
// speakers (platform order kept), with "audio" a copy of the microphones; its JSON always
// has the four arrays. `DeviceOptions` is the host's input to listing: an optional
// permission request made before enumerating. `get_default_device` picks the device a new
// call client records in its presence. Plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/constraints/media_device_info.h"
#include "ploxa/soup/messages/permissions.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::native {

using webrtc::MediaDeviceInfo;
using webrtc::MediaDeviceKind;

struct AvailableDevices {
  std::vector<MediaDeviceInfo> camera;
  std::vector<MediaDeviceInfo> microphone;
  std::vector<MediaDeviceInfo> speaker;
  std::vector<MediaDeviceInfo> audio;

  // Distributes the devices by kind, in order; "audio" copies "microphone".
  static AvailableDevices from_list(const std::vector<MediaDeviceInfo>& devices);
  friend bool operator==(const AvailableDevices&, const AvailableDevices&) = default;
};
nlohmann::json as_user_facing(const AvailableDevices& devices);

using soup::messages::permissions::PloxaDevicePermissions;

struct DeviceOptions {
  std::optional<PloxaDevicePermissions> request_permissions;
};
constexpr auto wire_record(wire_json::Tag<DeviceOptions>) {
  using namespace wire_json;
  return record<DeviceOptions>(
      "DeviceOptions", field<&DeviceOptions::request_permissions>("requestPermissions", kDefault));
}

// Reads {"requestPermissions": {"camera": bool|null, "microphone": bool|null} | null}, or
// the record written as a one-element array. Other top-level keys are ignored; unknown keys
// inside "requestPermissions", repeated keys and values other than true, false and null are
// errors, reported with their position.
wire_json::Result<DeviceOptions> read_device_options(std::string_view json_text);

// The platform's device list (JSON array of {"deviceId", "groupId", "kind", "label"}).
wire_json::Result<std::vector<MediaDeviceInfo>> read_device_list(std::string_view json_text);

inline constexpr std::string_view kBuiltInFrontCamera =
    "com.apple.avfoundation.avcapturedevice.built-in_video:1";
inline constexpr std::string_view kBuiltInBackCamera =
    "com.apple.avfoundation.avcapturedevice.built-in_video:0";

// The first device of `kind`; with facing mode "user" or "environment" the built-in camera
// of that side wherever it is listed.
std::optional<MediaDeviceInfo> get_default_device(const std::vector<MediaDeviceInfo>& devices,
                                                  MediaDeviceKind kind,
                                                  std::optional<std::string_view> facing_mode);

}  // namespace ploxa::native
