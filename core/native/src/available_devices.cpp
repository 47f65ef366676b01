/*
 * Groups a flat device list by kind, renders the groups as JSON for the host, reads device options
 * and lists from JSON text, and picks a default device from a list.
 */
#include "ploxa/native/available_devices.h"

namespace ploxa::native {

AvailableDevices AvailableDevices::from_list(const std::vector<MediaDeviceInfo>& devices) {
  AvailableDevices out;
  for (const auto& device : devices) {
    switch (device.kind) {
      case MediaDeviceKind::AudioInput:
        out.microphone.push_back(device);
        break;
      case MediaDeviceKind::AudioOutput:
        out.speaker.push_back(device);
        break;
      case MediaDeviceKind::VideoInput:
        out.camera.push_back(device);
        break;
    }
  }
  // Copied after the loop, when the microphones are complete; "audio" and "microphone" therefore
  // list the same devices.
  out.audio = out.microphone;
  return out;
}

namespace {
// Starting from an explicit array makes an empty group come out as [] and not null.
nlohmann::json device_array(const std::vector<MediaDeviceInfo>& devices) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& device : devices) array.push_back(webrtc::as_user_facing(device));
  return array;
}
}  // namespace

nlohmann::json as_user_facing(const AvailableDevices& devices) {
  return {{"camera", device_array(devices.camera)},
          {"microphone", device_array(devices.microphone)},
          {"speaker", device_array(devices.speaker)},
          {"audio", device_array(devices.audio)}};
}

wire_json::Result<DeviceOptions> read_device_options(std::string_view json_text) {
  return wire_json::from_text<DeviceOptions>(json_text);
}

wire_json::Result<std::vector<MediaDeviceInfo>> read_device_list(std::string_view json_text) {
  return wire_json::from_text<std::vector<MediaDeviceInfo>>(json_text);
}

std::optional<MediaDeviceInfo> get_default_device(const std::vector<MediaDeviceInfo>& devices,
                                                  MediaDeviceKind kind,
                                                  std::optional<std::string_view> facing_mode) {
  // Stays empty for an absent or other facing mode, which leaves the choice to the first device of
  // the kind.
  std::optional<std::string_view> wanted;
  if (facing_mode == "user") wanted = kBuiltInFrontCamera;
  if (facing_mode == "environment") wanted = kBuiltInBackCamera;
  std::optional<MediaDeviceInfo> first;
  for (const auto& device : devices) {
    // A wanted id wins wherever it stands and without a check of `kind`. With a back camera listed
    // before the front one, "user" gives the front camera; if no front camera is listed, the first
    // device of `kind` is returned, or nothing.
    if (wanted && device.device_id_ == *wanted) return device;
    if (!first && device.kind == kind) first = device;
  }
  return first;
}

}  // namespace ploxa::native
