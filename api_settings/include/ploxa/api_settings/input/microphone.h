// Microphone, screen-share and custom-track inputs. The microphone and both screens use the
// input wrapper; the screens' own settings have no fields (the screen itself). Custom tracks
// live in maps keyed by track name, filled by the call manager's custom-track operations,
// never read from the host's JSON. Plain values; any thread.
#pragma once

#include <string>
#include <type_traits>
#include <unordered_map>

#include "ploxa/api_settings/input/input_wrapper.h"
#include "ploxa/constraints/media_track_constraints.h"

namespace ploxa::api_settings {

using webrtc::MediaTrackConstraints;

// Holds the microphone's partial settings, merges them field by field and, with the declarations
// below, resolves them into effective settings and track constraints. The screens use the same
// wrapper with empty records, so for them only the enablement or a switch to a custom track
// carries information. Custom tracks take another route: a map by name, merged entry by entry,
// then resolved into a map of the tracks that remain.
struct PloxaMicrophoneInputSettingsUpdate {
  TOrDefault<DeviceId> device_id;
  TOrDefault<MediaTrackConstraints> custom_constraints;
  PloxaMicrophoneInputSettingsUpdate merge_with(
      const PloxaMicrophoneInputSettingsUpdate& update) const {
    // The list is positional and must follow the order of the members; a field added to the struct
    // but not here would come out as Default, losing what was stored. For example, stored deviceId
    // "a" with an update that sets only customConstraints keeps "a", since merging a Default
    // update returns the stored value.
    return {device_id.merge_with(update.device_id),
            custom_constraints.merge_with(update.custom_constraints)};
  }
};

constexpr auto wire_record(wire_json::Tag<PloxaMicrophoneInputSettingsUpdate>) {
  using U = PloxaMicrophoneInputSettingsUpdate;
  using wire_json::field;
  // Members are bound by pointer, so their order here need not match the struct, but a new one
  // needs its own entry before the host can set it.
  return wire_json::record<U>(
      "PloxaMicrophoneInputSettingsUpdate",
      helpers::strict("Input `settings` field is not an object"),
      field<&U::device_id, helpers::OrDefault<fields::DeviceId>>("deviceId"),
      field<&U::custom_constraints, helpers::OrDefault<fields::Constraints>>("customConstraints"));
}

struct PloxaMicrophoneInputSettings {
  DeviceId device_id{kDefaultDeviceId};
  MediaTrackConstraints custom_constraints;
  friend bool operator==(const PloxaMicrophoneInputSettings&,
                         const PloxaMicrophoneInputSettings&) = default;
};
// The host form, keys in byte order.
constexpr auto wire_record(wire_json::Tag<PloxaMicrophoneInputSettings>) {
  using S = PloxaMicrophoneInputSettings;
  using wire_json::field;
  return wire_json::record<S>(
      "PloxaMicrophoneInputSettings",
      field<&S::device_id, fields::KnownDeviceId>("deviceId", wire_json::kSkipIfNone),
      field<&S::custom_constraints>("customConstraints"));
}

// The screens' settings have no fields: the screen itself. Read strictly, written as {}.
struct PloxaScreenVideoInputSettingsUpdate {};
// Separate from the video record though both are empty, so the two screen inputs stay distinct
// types and overloads can tell them apart.
struct PloxaScreenAudioInputSettingsUpdate {};
struct PloxaScreenVideoInputSettings {
  // BuiltinInputSettings compares its variant, which needs an operator== on each alternative. The
  // record has nothing to differ in, so two screen inputs without a custom track are equal when
  // their enablement is.
  friend bool operator==(PloxaScreenVideoInputSettings, PloxaScreenVideoInputSettings) {
    return true;
  }
};
struct PloxaScreenAudioInputSettings {
  friend bool operator==(PloxaScreenAudioInputSettings, PloxaScreenAudioInputSettings) {
    return true;
  }
};
// The constraint keeps this to the four screen types; an open template would also match other tags
// and describe a type lacking its own wire_record as an empty one.
template <class Screen>
requires(
    std::is_same_v<Screen, PloxaScreenVideoInputSettingsUpdate> ||
    std::is_same_v<Screen, PloxaScreenAudioInputSettingsUpdate> ||
    std::is_same_v<Screen, PloxaScreenVideoInputSettings> ||
    std::is_same_v<
        Screen, PloxaScreenAudioInputSettings>) constexpr auto wire_record(wire_json::Tag<Screen>) {
  return wire_json::record<Screen>("ScreenInputSettings",
                                   helpers::strict("Input `settings` field is not an object"));
}

using MediaMicrophoneInputSettingsUpdate =
    MediaInputSettingsUpdate<PloxaMicrophoneInputSettingsUpdate>;
using MediaMicrophoneInputSettings = MediaInputSettings<PloxaMicrophoneInputSettings>;
using MediaScreenVideoInputSettingsUpdate =
    MediaInputSettingsUpdate<PloxaScreenVideoInputSettingsUpdate>;
using MediaScreenVideoInputSettings = MediaInputSettings<PloxaScreenVideoInputSettings>;
using MediaScreenAudioInputSettingsUpdate =
    MediaInputSettingsUpdate<PloxaScreenAudioInputSettingsUpdate>;
using MediaScreenAudioInputSettings = MediaInputSettings<PloxaScreenAudioInputSettings>;

ApiResult<PloxaMicrophoneInputSettingsUpdate> read_microphone_settings(const nlohmann::json& v);
ApiResult<MediaMicrophoneInputSettingsUpdate> read_microphone_input(const nlohmann::json& v);
ApiResult<MediaScreenVideoInputSettingsUpdate> read_screen_video_input(const nlohmann::json& v);
ApiResult<MediaScreenAudioInputSettingsUpdate> read_screen_audio_input(const nlohmann::json& v);

// Default and Reset both give null from get(), so each needs a fallback value here; the difference
// between them matters to merging.
PloxaMicrophoneInputSettings resolve_settings(const PloxaMicrophoneInputSettingsUpdate& update,
                                              const InputSettingsDefaultDependencies& deps);
MediaMicrophoneInputSettings resolve_settings(const MediaMicrophoneInputSettingsUpdate& update,
                                              const InputSettingsDefaultDependencies& deps);
// Unlike the microphone's overload, this takes no deps: the call state and the room's properties
// are not passed in.
MediaScreenVideoInputSettings resolve_settings(const MediaScreenVideoInputSettingsUpdate& update);
MediaScreenAudioInputSettings resolve_settings(const MediaScreenAudioInputSettingsUpdate& update);

nlohmann::json as_user_facing(const PloxaMicrophoneInputSettings& settings);
nlohmann::json as_user_facing(const PloxaScreenVideoInputSettings&);
nlohmann::json as_user_facing(const PloxaScreenAudioInputSettings&);

MediaTrackConstraints to_constraints(PloxaMicrophoneInputSettings settings);

// Custom tracks. `Remove` stays in a merged map and resolves to nothing.
struct MediaCustomInputSettingsUpdate {
  std::optional<MediaStreamTrackRef> track;  // none: Remove
  static MediaCustomInputSettingsUpdate create_or_update(MediaStreamTrackRef ref) {
    return {std::move(ref)};
  }
  // Removal has to be an entry of its own, because a name absent from an update keeps its stored
  // track. If "a" is stored with a track and an update brings "a" as Remove, the merged map holds
  // the Remove and the resolved map has no "a".
  static MediaCustomInputSettingsUpdate remove() { return {}; }
  bool is_remove() const { return !track.has_value(); }
};
using CustomTrackInputSettingsUpdateMap =
    std::unordered_map<std::string, MediaCustomInputSettingsUpdate>;

struct MediaCustomInputSettings {
  // Starts true, unlike MediaInputSettings, where an input starts off.
  bool is_enabled = true;
  PloxaCustomInputSettings settings;
  friend bool operator==(const MediaCustomInputSettings&,
                         const MediaCustomInputSettings&) = default;
};
constexpr auto wire_record(wire_json::Tag<MediaCustomInputSettings>) {
  using M = MediaCustomInputSettings;
  using wire_json::field;
  return wire_json::record<M>("MediaCustomInputSettings", field<&M::is_enabled>("isEnabled"),
                              field<&M::settings>("settings"));
}
using CustomTrackInputSettingsMap = std::unordered_map<std::string, MediaCustomInputSettings>;

// A name in the update replaces the stored entry; stored names absent from it stay.
CustomTrackInputSettingsUpdateMap merge_custom_tracks(
    const CustomTrackInputSettingsUpdateMap& stored,
    const CustomTrackInputSettingsUpdateMap& update);
CustomTrackInputSettingsMap resolve_custom_tracks(const CustomTrackInputSettingsUpdateMap& update);

// Names beginning with "custom-ploxa" are the engine's own tracks and never shown.
bool is_internal_track_name(std::string_view name);
nlohmann::json as_user_facing(const MediaCustomInputSettings& input);
// The single-input overload above sees no name and so cannot filter; internal tracks are left out
// at this level, and fields::CustomTracks::write goes through this overload.
nlohmann::json as_user_facing(const CustomTrackInputSettingsMap& map);

}  // namespace ploxa::api_settings
