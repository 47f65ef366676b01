// Camera input settings: the host's partial camera settings, read strictly, merged field by
// field, resolved against the call's defaults into effective settings, rendered for the host
// and turned into the track constraints the camera is opened with.
// Plain values; any thread. Callers: the inputs update (inputs.h) and the call manager.
#pragma once

#include "ploxa/api_settings/input/input_wrapper.h"
#include "ploxa/constraints/media_track_constraints.h"

namespace ploxa::api_settings {

using webrtc::MediaTrackConstraints;

// Carries the host's partial camera settings, one three-state cell per field, until
// resolve_settings turns them into the effective record below. Updates are merged first and
// resolved afterwards, so a Reset still counts as a request and not as a concrete number. No field
// names a default policy, so make_value() on an unset width gives VideoWidth{} and does not
// consult the effective record's 1280.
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

  // merge_values looks for this member when device settings meet device settings. Without it the
  // code would still compile, but the update would win whole and the stored fields it leaves out
  // would be lost.
  PloxaCameraInputSettingsUpdate merge_with(const PloxaCameraInputSettingsUpdate& update) const;
};

namespace fields {
template <class A>
using OrDefault = helpers::OrDefault<A>;
using Width = helpers::UInt<"width", "`width` is not a number">;
using Height = helpers::UInt<"height", "`height` is not a number">;
using FrameRate = helpers::UInt<"frameRate", "`frameRate` is not a number">;
using Torch = helpers::Bool<"`torch` is not a boolean">;
using Zoom = helpers::F64<"`zoom` is not a float">;
using Processor = wire_json::Codec<VideoProcessor>;
}  // namespace fields

constexpr auto wire_record(wire_json::Tag<PloxaCameraInputSettingsUpdate>) {
  using U = PloxaCameraInputSettingsUpdate;
  using namespace fields;
  using wire_json::field;
  // DeviceId and FrameRate each name both a value type and a codec; with the using-directive
  // above, the bare names would be ambiguous, hence the fields:: prefix.
  return wire_json::record<U>(
      "PloxaCameraInputSettingsUpdate", helpers::strict("Input `settings` field is not an object"),
      field<&U::device_id, OrDefault<fields::DeviceId>>("deviceId"),
      field<&U::width, OrDefault<Width>>("width"), field<&U::height, OrDefault<Height>>("height"),
      field<&U::frame_rate, OrDefault<fields::FrameRate>>("frameRate"),
      field<&U::facing_mode, OrDefault<FacingModeName>>("facingMode"),
      field<&U::custom_constraints, OrDefault<Constraints>>("customConstraints"),
      field<&U::torch, OrDefault<Torch>>("torch"), field<&U::zoom, OrDefault<Zoom>>("zoom"),
      field<&U::processor, OrDefault<Processor>>("processor"));
}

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
  // SettingsStore::update relies on this to answer NoChange, and a member added to the struct
  // joins the comparison by itself.
  friend bool operator==(const PloxaCameraInputSettings&,
                         const PloxaCameraInputSettings&) = default;
};

// The host form, keys in byte order.
constexpr auto wire_record(wire_json::Tag<PloxaCameraInputSettings>) {
  using S = PloxaCameraInputSettings;
  using namespace fields;
  using wire_json::field;
  using wire_json::kSkipIfNone;
  // Only deviceId carries the skip flag: on the default device its key is missing from the output,
  // while the other keys have no such rule.
  return wire_json::record<S>(
      "PloxaCameraInputSettings", field<&S::device_id, KnownDeviceId>("deviceId", kSkipIfNone),
      field<&S::width>("width"), field<&S::height>("height"), field<&S::frame_rate>("frameRate"),
      field<&S::facing_mode>("facingMode"), field<&S::custom_constraints>("customConstraints"),
      field<&S::torch>("torch"), field<&S::zoom>("zoom"), field<&S::processor>("processor"));
}

using MediaCameraInputSettingsUpdate = MediaInputSettingsUpdate<PloxaCameraInputSettingsUpdate>;
using MediaCameraInputSettings = MediaInputSettings<PloxaCameraInputSettings>;

ApiResult<PloxaCameraInputSettingsUpdate> read_camera_settings(const nlohmann::json& value);

PloxaCameraInputSettings resolve_settings(const PloxaCameraInputSettingsUpdate& update,
                                          const InputSettingsDefaultDependencies& deps);
MediaCameraInputSettings resolve_settings(const MediaCameraInputSettingsUpdate& update,
                                          const InputSettingsDefaultDependencies& deps);

nlohmann::json as_user_facing(const PloxaCameraInputSettings& settings);

// The argument may hold a custom track, which has no processor field, so the alternative in use
// has to be checked before the device settings are read.
bool video_processor_enabled(const BuiltinInputSettings<PloxaCameraInputSettings>& settings);

// Taken by value, so the body may change or move out of its copy without touching the resolved
// settings the store keeps.
MediaTrackConstraints to_constraints(PloxaCameraInputSettings settings);

}  // namespace ploxa::api_settings
