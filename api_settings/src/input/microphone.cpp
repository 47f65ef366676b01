/*
 * Resolves microphone, screen share and custom track settings, and builds the microphone's track
 * constraints. The microphone takes an explicit device first and a known one next, but keeps a
 * reset device id apart from a default one. Both screen inputs run through one template that asks
 * neither room nor devices. Custom tracks are maps by name that are merged and resolved entry by
 * entry, with internal names held back from the host's JSON.
 */
#include "ploxa/api_settings/input/microphone.h"

namespace ploxa::api_settings {

using nlohmann::json;

namespace {

// S is the resolved built-in type and U the matching update type.
template <class S, class U>
MediaInputSettings<S> resolve_screen(const MediaInputSettingsUpdate<U>& u) {
  MediaInputSettings<S> out;
  // The room never switches a screen share on.
  out.is_enabled = u.is_enabled.has_value() && *u.is_enabled.get();
  // Built-in settings in the update are not looked at: the result is S{} unless a custom source
  // replaces it.
  out.settings.value = S{};
  if (const auto* s = u.settings.get()) {
    if (const auto* custom = std::get_if<PloxaCustomInputSettings>(&s->value)) {
      out.settings.value = *custom;
    }
  }
  return out;
}

}  // namespace

ApiResult<PloxaMicrophoneInputSettingsUpdate> read_microphone_settings(const json& value) {
  return helpers::read_settings<PloxaMicrophoneInputSettingsUpdate>(value);
}

ApiResult<MediaMicrophoneInputSettingsUpdate> read_microphone_input(const json& v) {
  return read_input<PloxaMicrophoneInputSettingsUpdate>(v);
}
ApiResult<MediaScreenVideoInputSettingsUpdate> read_screen_video_input(const json& v) {
  return read_input<PloxaScreenVideoInputSettingsUpdate>(v);
}
ApiResult<MediaScreenAudioInputSettingsUpdate> read_screen_audio_input(const json& v) {
  return read_input<PloxaScreenAudioInputSettingsUpdate>(v);
}

PloxaMicrophoneInputSettings resolve_settings(const PloxaMicrophoneInputSettingsUpdate& u,
                                              const InputSettingsDefaultDependencies& deps) {
  PloxaMicrophoneInputSettings out;
  // An id given by the host wins over a known microphone. After a reset neither branch runs, and
  // device_id keeps the initial value of the struct.
  if (const DeviceId* id = u.device_id.get()) {
    out.device_id = *id;
  } else if (u.device_id.is_default()) {
    // A reset asks for "default" even when a microphone is known.
    out.device_id = deps.known_device_ids.microphone.value_or(std::string(kDefaultDeviceId));
  }
  if (const auto* c = u.custom_constraints.get()) out.custom_constraints = *c;
  return out;
}

MediaMicrophoneInputSettings resolve_settings(const MediaMicrophoneInputSettingsUpdate& u,
                                              const InputSettingsDefaultDependencies& deps) {
  MediaMicrophoneInputSettings out;
  out.is_enabled =
      u.is_enabled.has_value()
          ? *u.is_enabled.get()
          : deps.initial_enabled(&core_types::room::RoomProperties::initial_microphone_enabled);
  // Set first, so an update without settings gives the plain built-in microphone and no lookup of
  // a known device.
  out.settings.value = PloxaMicrophoneInputSettings{};
  if (const auto* s = u.settings.get()) {
    if (const auto* builtin = std::get_if<PloxaMicrophoneInputSettingsUpdate>(&s->value)) {
      out.settings.value = resolve_settings(*builtin, deps);
    } else {
      out.settings.value = std::get<PloxaCustomInputSettings>(s->value);
    }
  }
  return out;
}

MediaScreenVideoInputSettings resolve_settings(const MediaScreenVideoInputSettingsUpdate& u) {
  return resolve_screen<PloxaScreenVideoInputSettings>(u);
}
MediaScreenAudioInputSettings resolve_settings(const MediaScreenAudioInputSettingsUpdate& u) {
  return resolve_screen<PloxaScreenAudioInputSettings>(u);
}

json as_user_facing(const PloxaMicrophoneInputSettings& s) {
  return wire_json::to_value(s);
}
json as_user_facing(const PloxaScreenVideoInputSettings& s) {
  return wire_json::to_value(s);
}
json as_user_facing(const PloxaScreenAudioInputSettings& s) {
  return wire_json::to_value(s);
}

MediaTrackConstraints to_constraints(PloxaMicrophoneInputSettings s) {
  const MediaTrackConstraints& custom = s.custom_constraints;
  MediaTrackConstraints out;
  // As for the camera, the default id sets no device constraint, since an exact one would demand a
  // device with that id.
  if (s.device_id != kDefaultDeviceId) {
    out.device_id = webrtc::ConstrainDomStringParameters{}.set_exact(s.device_id);
  }
  // Audio processing stays off unless the host asks for it.
  const webrtc::ConstrainBooleanParameters off{.exact = false, .ideal = false};
  // With exact set to false, switching the processing off is a requirement and not a preference.
  // Each of the three is replaced on its own: a custom echo_cancellation alone leaves gain control
  // and noise suppression off.
  out.auto_gain_control = custom.auto_gain_control.value_or(off);
  out.echo_cancellation = custom.echo_cancellation.value_or(off);
  out.noise_suppression = custom.noise_suppression.value_or(off);
  return out;
}

CustomTrackInputSettingsUpdateMap merge_custom_tracks(
    const CustomTrackInputSettingsUpdateMap& stored,
    const CustomTrackInputSettingsUpdateMap& update) {
  CustomTrackInputSettingsUpdateMap out = stored;
  // An entry is replaced whole, not field by field. Stored a and b with an update of b and c give
  // a, the new b, and c. Leaving a name out of the update does not remove it.
  for (const auto& [name, entry] : update) out.insert_or_assign(name, entry);
  return out;
}

CustomTrackInputSettingsMap resolve_custom_tracks(const CustomTrackInputSettingsUpdateMap& update) {
  CustomTrackInputSettingsMap out;
  for (const auto& [name, entry] : update) {
    // An entry without a track yields no resolved input. Since merging lets such an entry replace
    // a stored one, this is how a custom track can be dropped from the result.
    if (entry.track) out.emplace(name, MediaCustomInputSettings{true, {*entry.track}});
  }
  return out;
}

// A plain, case-sensitive prefix test, so a longer name that merely begins this way counts as
// internal too.
bool is_internal_track_name(std::string_view name) {
  return name.starts_with("custom-ploxa");
}

json as_user_facing(const MediaCustomInputSettings& input) {
  return wire_json::to_value(input);
}

// The filter applies to this JSON alone; the map passed in still holds the internal tracks.
json as_user_facing(const CustomTrackInputSettingsMap& map) {
  json out = json::object();
  for (const auto& [name, entry] : map) {
    if (!is_internal_track_name(name)) out[name] = as_user_facing(entry);
  }
  return out;
}

}  // namespace ploxa::api_settings
