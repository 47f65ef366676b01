// The input wrapper shared by camera, microphone and both screen inputs: an enablement flag
// and settings that are either the device's own or a reference to a custom track the host
// registered. Also the defaults record every input resolves against.
//
// Readers take borrowed JSON; records are plain values with deep copies; any thread.
// Callers: the input records (camera.h, microphone.h) and the whole inputs update.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/api_settings/property.h"
#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/room.h"

namespace ploxa::api_settings {

using helpers::TOrDefault;

// A registered track by its id. Read from {"id": "..."} (other members ignored) or ["..."].
struct MediaStreamTrackRef {
  std::string id;
  friend bool operator==(const MediaStreamTrackRef&, const MediaStreamTrackRef&) = default;
};
ApiResult<MediaStreamTrackRef> read_track_ref(const nlohmann::json& value);
nlohmann::json as_user_facing(const MediaStreamTrackRef& ref);

// A custom track used in a device's place: {"customTrack": {"id": ...}}.
struct PloxaCustomInputSettings {
  MediaStreamTrackRef custom_track;
  friend bool operator==(const PloxaCustomInputSettings&,
                         const PloxaCustomInputSettings&) = default;
};
using PloxaCustomInputSettingsUpdate = PloxaCustomInputSettings;
ApiResult<PloxaCustomInputSettingsUpdate> read_custom_input(const nlohmann::json& value);
nlohmann::json as_user_facing(const PloxaCustomInputSettings& custom);

struct KnownDeviceIds {
  std::optional<std::string> user_facing_camera;
  std::optional<std::string> environment_facing_camera;
  std::optional<std::string> microphone;
};

struct InputSettingsDefaultDependencies {
  core_types::CallState call_state;
  std::optional<core_types::room::RoomProperties> room_properties;
  KnownDeviceIds known_device_ids;

  // The room's initial state in a joining or joined call, otherwise off.
  bool initial_enabled(std::optional<bool> core_types::room::RoomProperties::*member) const;
};

// `Builtin` (the device's update record U) or `Custom`.
template <class U>
struct BuiltinInputSettingsUpdate {
  std::variant<U, PloxaCustomInputSettingsUpdate> value;

  bool is_builtin() const { return value.index() == 0; }
  // Builtin over Builtin merges the device settings; any other pair takes the update.
  BuiltinInputSettingsUpdate merge_with(const BuiltinInputSettingsUpdate& update) const {
    const U* a = std::get_if<U>(&value);
    const U* b = std::get_if<U>(&update.value);
    if (a && b) return {helpers::merge_values(*a, *b)};
    return update;
  }
};

template <class S>
struct BuiltinInputSettings {
  std::variant<S, PloxaCustomInputSettings> value;
  bool is_builtin() const { return value.index() == 0; }
  friend bool operator==(const BuiltinInputSettings&, const BuiltinInputSettings&) = default;
};

template <class S>
nlohmann::json as_user_facing(const BuiltinInputSettings<S>& settings) {
  if (const S* s = std::get_if<S>(&settings.value)) return as_user_facing(*s);
  return as_user_facing(std::get<PloxaCustomInputSettings>(settings.value));
}

template <class U>
struct MediaInputSettingsUpdate {
  TOrDefault<IsEnabled> is_enabled;
  TOrDefault<BuiltinInputSettingsUpdate<U>> settings;

  MediaInputSettingsUpdate merge_with(const MediaInputSettingsUpdate& update) const {
    return {is_enabled.merge_with(update.is_enabled), settings.merge_with(update.settings)};
  }
};

template <class S>
struct MediaInputSettings {
  bool is_enabled = false;
  BuiltinInputSettings<S> settings;
  friend bool operator==(const MediaInputSettings&, const MediaInputSettings&) = default;
};

template <class S>
nlohmann::json as_user_facing(const MediaInputSettings<S>& input) {
  return {{"isEnabled", input.is_enabled}, {"settings", as_user_facing(input.settings)}};
}

namespace detail {
ApiResult<TOrDefault<IsEnabled>> read_is_enabled(const nlohmann::json* value);
ApiResult<void> check_input_object(const nlohmann::json& value);
}  // namespace detail

// Reads an input: true/false is the enablement alone; an object has "isEnabled" and
// "settings", where "settings" is tried as a custom track and then as the device's
// settings (null included: it goes to the readers, which refuse it).
template <class U, class DeviceReader>
ApiResult<MediaInputSettingsUpdate<U>> read_input(const nlohmann::json& value,
                                                  DeviceReader read_device) {
  using Settings = BuiltinInputSettingsUpdate<U>;
  MediaInputSettingsUpdate<U> out;
  if (value.is_boolean()) {
    out.is_enabled = value.get<bool>();
    return out;
  }
  if (auto checked = detail::check_input_object(value); !checked) {
    return common_utils::errors::fail(checked.error());
  }
  auto enabled = detail::read_is_enabled(helpers::member(value, "isEnabled"));
  if (!enabled) return common_utils::errors::fail(enabled.error());
  out.is_enabled = *enabled;
  const nlohmann::json* settings = helpers::member(value, "settings");
  if (settings == nullptr) return out;
  if (helpers::is_from_defaults(*settings)) {
    out.settings = TOrDefault<Settings>::reset();
    return out;
  }
  if (auto custom = read_custom_input(*settings); custom) {
    out.settings = Settings{std::move(custom).value()};
    return out;
  }
  ApiResult<U> device = read_device(*settings);
  if (!device) return helpers::api_error(helpers::wrap("Invalid settings object ", device.error()));
  out.settings = Settings{std::move(device).value()};
  return out;
}

}  // namespace ploxa::api_settings
