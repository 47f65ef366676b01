/*
 * Takes partial camera settings to complete ones and then to WebRTC track constraints. Updates are
 * first layered field by field with merge_with, resolve_settings then fills the gaps from the
 * known devices, the room and built-in values, and to_constraints turns the result into limits for
 * the capture device. A custom source skips the filling and is carried over as given.
 */
#include "ploxa/api_settings/input/camera.h"

#include "ploxa/api_settings/helpers/t_or_default.h"

namespace ploxa::api_settings {

using nlohmann::json;

// The values are positional and have to follow the order of the struct's fields: swapping width
// and height here would still compile.
PloxaCameraInputSettingsUpdate PloxaCameraInputSettingsUpdate::merge_with(
    const PloxaCameraInputSettingsUpdate& u) const {
  return {device_id.merge_with(u.device_id),
          width.merge_with(u.width),
          height.merge_with(u.height),
          frame_rate.merge_with(u.frame_rate),
          facing_mode.merge_with(u.facing_mode),
          custom_constraints.merge_with(u.custom_constraints),
          torch.merge_with(u.torch),
          zoom.merge_with(u.zoom),
          processor.merge_with(u.processor)};
}

ApiResult<PloxaCameraInputSettingsUpdate> read_camera_settings(const json& value) {
  return helpers::read_settings<PloxaCameraInputSettingsUpdate>(value);
}

PloxaCameraInputSettings resolve_settings(const PloxaCameraInputSettingsUpdate& u,
                                          const InputSettingsDefaultDependencies& deps) {
  PloxaCameraInputSettings out;
  if (const DeviceId* id = u.device_id.get()) {
    out.device_id = *id;
  } else {
    const FacingMode* mode = u.facing_mode.get();
    // Left and Right count as environment too, and an unset mode counts as user-facing. With Left
    // and no known environment camera, the id becomes kDefaultDeviceId; the user-facing camera is
    // not tried.
    bool environment = mode != nullptr && *mode != FacingMode::User;
    const auto& known = environment ? deps.known_device_ids.environment_facing_camera
                                    : deps.known_device_ids.user_facing_camera;
    out.device_id = known.value_or(std::string(kDefaultDeviceId));
  }
  // A width or a height given alone is ignored: a size is only taken whole.
  if (u.width.has_value() && u.height.has_value()) {
    out.width = *u.width.get();
    out.height = *u.height.get();
  }
  // From here on, a field without a value keeps what PloxaCameraInputSettings starts with.
  if (u.frame_rate.has_value()) out.frame_rate = *u.frame_rate.get();
  if (u.facing_mode.has_value()) out.facing_mode = *u.facing_mode.get();
  if (u.custom_constraints.has_value()) out.custom_constraints = *u.custom_constraints.get();
  if (u.torch.has_value()) out.torch = *u.torch.get();
  if (u.zoom.has_value()) out.zoom = *u.zoom.get();
  if (u.processor.has_value()) out.processor = *u.processor.get();
  return out;
}

MediaCameraInputSettings resolve_settings(const MediaCameraInputSettingsUpdate& u,
                                          const InputSettingsDefaultDependencies& deps) {
  MediaCameraInputSettings out;
  // An explicit false from the host counts as a choice; the room is asked just when nothing was
  // said.
  out.is_enabled =
      u.is_enabled.has_value()
          ? *u.is_enabled.get()
          : deps.initial_enabled(&core_types::room::RoomProperties::initial_camera_enabled);
  if (const auto* s = u.settings.get()) {
    if (const auto* builtin = std::get_if<PloxaCameraInputSettingsUpdate>(&s->value)) {
      out.settings.value = resolve_settings(*builtin, deps);
    } else {
      out.settings.value = std::get<PloxaCustomInputSettings>(s->value);
    }
  } else {
    // With no settings at all the built-in values are used and the known device ids are not
    // consulted. A caller that wants the lookup has to pass an empty built-in update instead.
    out.settings.value = PloxaCameraInputSettings{};
  }
  return out;
}

json as_user_facing(const PloxaCameraInputSettings& s) {
  return wire_json::to_value(s);
}

// A custom source has no processor setting here, so the answer for it is false.
bool video_processor_enabled(const BuiltinInputSettings<PloxaCameraInputSettings>& settings) {
  const auto* s = std::get_if<PloxaCameraInputSettings>(&settings.value);
  return s != nullptr && !s->processor.is_none();
}

MediaTrackConstraints to_constraints(PloxaCameraInputSettings s) {
  const MediaTrackConstraints& custom = s.custom_constraints;
  MediaTrackConstraints out;
  // An exact constraint demands a device with that very id, so for the default id none is set and
  // the choice is left open.
  if (s.device_id != kDefaultDeviceId) {
    out.device_id = webrtc::ConstrainDomStringParameters{}.set_exact(s.device_id);
  }
  // A custom constraint replaces the derived one whole; the two are not combined. Otherwise a
  // width of 1280 gives max 1280 and ideal 1280, so a camera may deliver less but not more. Height
  // and frame rate work the same way.
  out.width =
      custom.width ? custom.width : webrtc::ConstrainLongRange{.max = s.width, .ideal = s.width};
  out.height = custom.height ? custom.height
                             : webrtc::ConstrainLongRange{.max = s.height, .ideal = s.height};
  double rate = s.frame_rate;
  out.frame_rate = custom.frame_rate ? custom.frame_rate
                                     : webrtc::ConstrainDoubleRange{.max = rate, .ideal = rate};
  out.facing_mode = custom.facing_mode ? custom.facing_mode
                                       : webrtc::ConstrainDomStringParameters{}.set_ideal(
                                             std::string(facing_mode_str(s.facing_mode)));
  // The lower bound is about 1.78, so a 4:3 picture, about 1.33, does not meet it unless the host
  // gives an aspect ratio of its own.
  out.aspect_ratio =
      custom.aspect_ratio ? custom.aspect_ratio : webrtc::ConstrainDoubleRange{.min = 16.0 / 9.0};
  // Torch and zoom are just ideals, which state a preference, so a camera lacking them is not
  // ruled out.
  out.torch = webrtc::ConstrainBooleanParameters{.ideal = s.torch};
  out.zoom_ratio = webrtc::ConstrainDoubleRange{.ideal = s.zoom};
  return out;
}

}  // namespace ploxa::api_settings
