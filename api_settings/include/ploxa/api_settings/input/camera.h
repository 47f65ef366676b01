// Camera input settings: the host's partial camera settings, read strictly, merged field by
// field, resolved against the call's defaults into effective settings, rendered for the host
// and turned into the track constraints the camera is opened with.
// Plain values; any thread. Callers: the inputs update (inputs.h) and the call manager.
#pragma once

#include "ploxa/api_settings/input/input_wrapper.h"
#include "ploxa/webrtc/media_track_constraints.h"

namespace ploxa::api_settings {

using webrtc::MediaTrackConstraints;

struct PloxaCameraInputSettingsUpdate {
  TOrDefault<DeviceId> device_id;
  TOrDefault<VideoWidth> width;
  TOrDefault<VideoHeight> height;
  TOrDefault<FrameRate> frame_rate;
  TOrDefault<FacingMode> facing_mode;
  TOrDefault<MediaTrackConstraints> custom_constraints;
  TOrDefault<CameraTorchSetting> torch;
  TOrDefault<CameraZoomSetting> zoom;
  TOrDefault<VideoProcessor> processor;

  PloxaCameraInputSettingsUpdate merge_with(const PloxaCameraInputSettingsUpdate& update) const;
};

struct PloxaCameraInputSettings {
  DeviceId device_id{kDefaultDeviceId};
  VideoWidth width = 1280;
  VideoHeight height = 720;
  FrameRate frame_rate = 30;
  FacingMode facing_mode = FacingMode::User;
  MediaTrackConstraints custom_constraints;
  CameraTorchSetting torch = false;
  CameraZoomSetting zoom = 1.0;
  VideoProcessor processor;
  friend bool operator==(const PloxaCameraInputSettings&,
                         const PloxaCameraInputSettings&) = default;
};

using MediaCameraInputSettingsUpdate = MediaInputSettingsUpdate<PloxaCameraInputSettingsUpdate>;
using MediaCameraInputSettings = MediaInputSettings<PloxaCameraInputSettings>;

ApiResult<PloxaCameraInputSettingsUpdate> read_camera_settings(const nlohmann::json& value);
ApiResult<MediaCameraInputSettingsUpdate> read_camera_input(const nlohmann::json& value);

PloxaCameraInputSettings resolve_settings(const PloxaCameraInputSettingsUpdate& update,
                                          const InputSettingsDefaultDependencies& deps);
MediaCameraInputSettings resolve_settings(const MediaCameraInputSettingsUpdate& update,
                                          const InputSettingsDefaultDependencies& deps);

nlohmann::json as_user_facing(const PloxaCameraInputSettings& settings);

bool video_processor_enabled(const BuiltinInputSettings<PloxaCameraInputSettings>& settings);

MediaTrackConstraints to_constraints(PloxaCameraInputSettings settings);

}  // namespace ploxa::api_settings
