// The records an input update carries between its steps: the settings it resolved and what
// its background media step opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/collaborators.h"
#include "ploxa/constraints/media_device_info.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {

// What the background media step of an input update opened: the new camera stream (none when
// the media were not outdated) and the devices it listed.
struct MaybeRecreateCameraTrackResponse {
  std::optional<webrtc::MediaStream> camera_stream;
  std::vector<MediaDeviceInfo> enumerated_devices;
  std::string debug_string() const {
    return fmt::format("MaybeRecreateCameraTrackResponse {{ camera_stream: {}, devices: {} }}",
                       camera_stream && *camera_stream ? (*camera_stream)->id() : "None",
                       enumerated_devices.size());
  }
};

// An input update between its resolution and its application. `settings_store` holds the
// merged user settings and the new effective settings; the call state takes it only once the
// media step succeeded.
struct UpdateInputsState {
  api_settings::PloxaInputSettings initial_resolved_settings;
  bool has_changed = false;
  api_settings::PloxaInputSettings resolved_settings;
  bool media_outdated = false;
  bool force_republish = false;
  bool is_remote_driven_update = false;
  std::optional<api_settings::InputSettingsStore> settings_store;
  std::string debug_string() const {
    return fmt::format(
        "UpdateInputsState {{ has_changed: {}, media_outdated: {}, force_republish: {}, "
        "is_remote_driven_update: {} }}",
        has_changed, media_outdated, force_republish, is_remote_driven_update);
  }
};

}  // namespace ploxa::call_manager
