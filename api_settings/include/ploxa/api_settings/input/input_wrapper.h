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

#include "ploxa/api_settings/helpers/fields.h"
#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/api_settings/property.h"
#include "ploxa/constraints/media_track_constraints.h"
#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/room.h"

namespace ploxa::api_settings {

using helpers::TOrDefault;

// A registered track by its id. Read from {"id": "..."} (other members ignored) or ["..."].
struct MediaStreamTrackRef {
  std::string id;
  friend bool operator==(const MediaStreamTrackRef&, const MediaStreamTrackRef&) = default;
};
constexpr auto wire_record(wire_json::Tag<MediaStreamTrackRef>) {
  return wire_json::record<MediaStreamTrackRef>("MediaStreamTrackRef",
                                                wire_json::field<&MediaStreamTrackRef::id>("id"));
}
ApiResult<MediaStreamTrackRef> read_track_ref(const nlohmann::json& value);
nlohmann::json as_user_facing(const MediaStreamTrackRef& ref);

// A custom track used in a device's place: {"customTrack": {"id": ...}}.
struct PloxaCustomInputSettings {
  MediaStreamTrackRef custom_track;
  friend bool operator==(const PloxaCustomInputSettings&,
                         const PloxaCustomInputSettings&) = default;
};
using PloxaCustomInputSettingsUpdate = PloxaCustomInputSettings;
constexpr auto wire_record(wire_json::Tag<PloxaCustomInputSettings>) {
  using wire_json::field;
  return wire_json::record<PloxaCustomInputSettings>(
      "PloxaCustomInputSettings", helpers::strict("Custom input field is not an object"),
      wire_json::missing_text(field<&PloxaCustomInputSettings::custom_track>("customTrack"),
                              "`customTrack` field is required for custom track inputs"));
}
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

namespace fields {

// The constraints' own reader; its error text is the message.
using Constraints = wire_json::Codec<webrtc::MediaTrackConstraints>;

// A device id of effective settings: the default device is left out of the host form.
struct KnownDeviceId : DeviceId {
  static bool is_none(const std::string& id) { return id == kDefaultDeviceId; }
  static bool read_missing(std::string& id) {
    id = kDefaultDeviceId;
    return true;
  }
};

std::string invalid_settings_object(const wire_json::Error& device_error);

// An input's "settings": absent is `Default` and "fromDefaults" `Reset`, but null goes to the
// readers (which refuse it); a custom track is tried first, then the device's settings record
// U, whose failure is the one reported ("Invalid settings object JsonApiError { ... }").
// Written as the device's settings or the custom track. Also serves the effective settings.
struct InputSettings {
  template <class U>
  static wire_json::Status read(wire_json::Cursor c, BuiltinInputSettingsUpdate<U>& out) {
    PloxaCustomInputSettings custom;
    if (wire_json::read(c, custom)) {
      out.value = std::move(custom);
      return {};
    }
    U device{};
    wire_json::Status s =
        wire_json::WrapError<wire_json::Codec<U>, &invalid_settings_object>::read(c, device);
    if (s) out.value = std::move(device);
    return s;
  }
  template <class U, class D>
  static wire_json::Status read(wire_json::Cursor c,
                                TOrDefault<BuiltinInputSettingsUpdate<U>, D>& out) {
    const wire_json::Node& n = c.node();
    if (n.is_string() && n.as_string() == helpers::kFromDefaults) {
      out = TOrDefault<BuiltinInputSettingsUpdate<U>, D>::reset();
      return {};
    }
    BuiltinInputSettingsUpdate<U> value;
    wire_json::Status s = read(c, value);
    if (s) out = std::move(value);
    return s;
  }
  template <class U, class D>
  static bool read_missing(TOrDefault<BuiltinInputSettingsUpdate<U>, D>& out) {
    out = TOrDefault<BuiltinInputSettingsUpdate<U>, D>();
    return true;
  }
  template <class U, class D, class J>
  static void write(const TOrDefault<BuiltinInputSettingsUpdate<U>, D>& field, J& out) {
    write(field.make_value(), out);
  }
  template <class V, class J>
  static void write(const V& settings, J& out) {
    std::visit([&](const auto& alternative) { wire_json::write(alternative, out); },
               settings.value);
  }
  template <class S>
  static wire_json::Status read(wire_json::Cursor c, BuiltinInputSettings<S>& out) {
    PloxaCustomInputSettings custom;
    if (wire_json::read(c, custom)) {
      out.value = std::move(custom);
      return {};
    }
    S device{};
    wire_json::Status s = wire_json::read(c, device);
    if (s) out.value = std::move(device);
    return s;
  }
};

using IsEnabled = helpers::OrDefault<helpers::Bool<"isEnabled is not a boolean">>;

}  // namespace fields

template <class U>
struct MediaInputSettingsUpdate {
  TOrDefault<IsEnabled> is_enabled;
  TOrDefault<BuiltinInputSettingsUpdate<U>> settings;

  MediaInputSettingsUpdate merge_with(const MediaInputSettingsUpdate& update) const {
    return {is_enabled.merge_with(update.is_enabled), settings.merge_with(update.settings)};
  }
};
// An object of "isEnabled" and "settings", read strictly; true or false stands for the
// enablement alone (see `fields::Input`).
template <class U>
constexpr auto wire_record(wire_json::Tag<MediaInputSettingsUpdate<U>>) {
  using M = MediaInputSettingsUpdate<U>;
  using wire_json::field;
  return wire_json::record<M>(
      "MediaInputSettingsUpdate",
      helpers::strict("Input settings is not an object or a boolean shorthand"),
      field<&M::is_enabled, fields::IsEnabled>("isEnabled"),
      field<&M::settings, fields::InputSettings>("settings"));
}

template <class S>
struct MediaInputSettings {
  bool is_enabled = false;
  BuiltinInputSettings<S> settings;
  friend bool operator==(const MediaInputSettings&, const MediaInputSettings&) = default;
};
template <class S>
constexpr auto wire_record(wire_json::Tag<MediaInputSettings<S>>) {
  using M = MediaInputSettings<S>;
  using wire_json::field;
  return wire_json::record<M>("MediaInputSettings", field<&M::is_enabled>("isEnabled"),
                              field<&M::settings, fields::InputSettings>("settings"));
}

template <class S>
nlohmann::json as_user_facing(const BuiltinInputSettings<S>& settings) {
  nlohmann::json out;
  fields::InputSettings::write(settings, out);
  return out;
}

template <class S>
nlohmann::json as_user_facing(const MediaInputSettings<S>& input) {
  return wire_json::to_value(input);
}

namespace fields {
// A whole input: true or false is the enablement alone, anything else the input's record.
struct Input {
  template <class U>
  static wire_json::Status read(wire_json::Cursor c, MediaInputSettingsUpdate<U>& out) {
    if (c.node().is_bool()) {
      out = {};
      out.is_enabled = c.node().as_bool();
      return {};
    }
    return wire_json::read(c, out);
  }
  template <class U, class J>
  static void write(const MediaInputSettingsUpdate<U>& input, J& out) {
    wire_json::write(input, out);
  }
};
}  // namespace fields

// Reads an input: the boolean shorthand or its strict record.
template <class U>
ApiResult<MediaInputSettingsUpdate<U>> read_input(const nlohmann::json& value) {
  wire_json::Result<wire_json::Node> node = wire_json::from_json(value);
  if (!node) return helpers::fail(helpers::JsonApiError::from(node.error()));
  MediaInputSettingsUpdate<U> out;
  wire_json::Status s =
      fields::Input::read(wire_json::Cursor(*node, wire_json::ReadMode::Value), out);
  if (!s) return helpers::fail(helpers::JsonApiError::from(s.error()));
  return out;
}

}  // namespace ploxa::api_settings
