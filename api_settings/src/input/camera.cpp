#include "ploxa/api_settings/input/camera.h"

#include "ploxa/api_settings/helpers/t_or_default.h"

namespace ploxa::api_settings {

using helpers::api_error;
using helpers::member;
using helpers::read_field;
using nlohmann::json;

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

namespace {

template <class T>
auto uint_reader(std::uint64_t max, std::string_view field, std::string_view message) {
  return [=](const json& v) -> ApiResult<T> {
    auto r = helpers::read_uint(v, max, field, message);
    if (!r) return common_utils::errors::fail(r.error());
    return static_cast<T>(*r);
  };
}

ApiResult<MediaTrackConstraints> read_constraints(const json& v) {
  auto r = MediaTrackConstraints::try_from(v);
  if (!r) return api_error(r.error().to_string());
  return std::move(r).value();
}

// Reads one key into a field; on failure the caller returns the error.
#define PLOXA_READ_FIELD(out, key, T, reader)             \
  do {                                                    \
    auto f = read_field<T>(member(value, key), reader);   \
    if (!f) return common_utils::errors::fail(f.error()); \
    out = std::move(f).value();                           \
  } while (false)

}  // namespace

ApiResult<PloxaCameraInputSettingsUpdate> read_camera_settings(const json& value) {
  if (!value.is_object()) return api_error("Input `settings` field is not an object");
  if (auto s =
          helpers::check_strict(value, {"deviceId", "width", "height", "frameRate", "facingMode",
                                        "customConstraints", "torch", "zoom", "processor"});
      !s) {
    return common_utils::errors::fail(s.error());
  }
  PloxaCameraInputSettingsUpdate out;
  PLOXA_READ_FIELD(out.device_id, "deviceId", DeviceId, read_device_id);
  PLOXA_READ_FIELD(out.width, "width", VideoWidth,
                   (uint_reader<VideoWidth>(0xFFFF, "width", "`videoWidth` is not a number")));
  PLOXA_READ_FIELD(out.height, "height", VideoHeight,
                   (uint_reader<VideoHeight>(0xFFFF, "height", "`videoHeight` is not a number")));
  PLOXA_READ_FIELD(out.frame_rate, "frameRate", FrameRate,
                   (uint_reader<FrameRate>(0xFF, "frameRate", "`frameRate` is not a number")));
  PLOXA_READ_FIELD(out.facing_mode, "facingMode", FacingMode, read_facing_mode);
  PLOXA_READ_FIELD(out.custom_constraints, "customConstraints", MediaTrackConstraints,
                   read_constraints);
  PLOXA_READ_FIELD(out.torch, "torch", CameraTorchSetting,
                   [](const json& v) { return helpers::read_bool(v, "`torch` is not a boolean"); });
  PLOXA_READ_FIELD(out.zoom, "zoom", CameraZoomSetting,
                   [](const json& v) { return helpers::read_f64(v, "`zoom` is not a float"); });
  PLOXA_READ_FIELD(out.processor, "processor", VideoProcessor, read_video_processor);
  return out;
}

#undef PLOXA_READ_FIELD

ApiResult<MediaCameraInputSettingsUpdate> read_camera_input(const json& value) {
  return read_input<PloxaCameraInputSettingsUpdate>(value, read_camera_settings);
}

PloxaCameraInputSettings resolve_settings(const PloxaCameraInputSettingsUpdate& u,
                                          const InputSettingsDefaultDependencies& deps) {
  PloxaCameraInputSettings out;
  if (const DeviceId* id = u.device_id.get()) {
    out.device_id = *id;
  } else {
    const FacingMode* mode = u.facing_mode.get();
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
    out.settings.value = PloxaCameraInputSettings{};
  }
  return out;
}

json as_user_facing(const PloxaCameraInputSettings& s) {
  json out = {{"width", s.width},
              {"height", s.height},
              {"frameRate", s.frame_rate},
              {"facingMode", facing_mode_str(s.facing_mode)},
              {"customConstraints", webrtc::as_user_facing(s.custom_constraints)},
              {"torch", s.torch},
              {"zoom", s.zoom},
              {"processor", as_user_facing(s.processor)}};
  if (s.device_id != kDefaultDeviceId) out["deviceId"] = s.device_id;
  return out;
}

bool video_processor_enabled(const BuiltinInputSettings<PloxaCameraInputSettings>& settings) {
  const auto* s = std::get_if<PloxaCameraInputSettings>(&settings.value);
  return s != nullptr && !s->processor.is_none();
}

MediaTrackConstraints to_constraints(PloxaCameraInputSettings s) {
  const MediaTrackConstraints& custom = s.custom_constraints;
  MediaTrackConstraints out;
  if (s.device_id != kDefaultDeviceId) {
    out.device_id = webrtc::ConstrainDomStringParameters{}.set_exact(s.device_id);
  }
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
  out.aspect_ratio =
      custom.aspect_ratio ? custom.aspect_ratio : webrtc::ConstrainDoubleRange{.min = 16.0 / 9.0};
  out.torch = webrtc::ConstrainBooleanParameters{.ideal = s.torch};
  out.zoom_ratio = webrtc::ConstrainDoubleRange{.ideal = s.zoom};
  return out;
}

}  // namespace ploxa::api_settings
