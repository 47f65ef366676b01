/*
 * Reads subscription media settings from JSON, combines two sets of them and writes them back as
 * JSON. The main reader accepts either a bare state, spread over the four built-in tracks, or an
 * object whose tracks go through read_kind and read_map; the first failure ends the read and is
 * returned. maybe_override lays one set over another field by field through override_kind, while
 * merge_with leaves the work to the fields' own merge. Unset entries pass through make_value on
 * the way out, so they still appear in the JSON.
 */
#include "ploxa/api_settings/subscription/media.h"

#include "ploxa/core_types/participant_json.h"

namespace ploxa::api_settings {

using helpers::api_error;
using helpers::member;
using helpers::read_field;
using nlohmann::json;

namespace {

// Lays over on top of base for one track. An unset side yields the other side unchanged, so the
// dereferences below are reached with both values present. With base {Subscribed, quality High}
// and over {Unsubscribed, no receive settings}, the result is {Unsubscribed, quality High}: the
// state comes from over and the receive settings survive from base.
template <class R>
TOrDefault<R> override_kind(const TOrDefault<R>& base, const TOrDefault<R>& over) {
  if (!over.has_value()) return base;
  if (!base.has_value()) return over;
  const R& b = *base.get();
  const R& o = *over.get();
  R out;
  out.subscription_state =
      o.subscription_state.has_value() ? o.subscription_state : b.subscription_state;
  // Two present receive settings are combined by override_with; copying the one from over would
  // lose what base alone holds.
  if (!o.receive_settings.has_value()) {
    out.receive_settings = b.receive_settings;
  } else if (!b.receive_settings.has_value()) {
    out.receive_settings = o.receive_settings;
  } else {
    out.receive_settings = b.receive_settings.get()->override_with(*o.receive_settings.get());
  }
  return out;
}

// Starts from a copy of base, so names missing from over are kept. With base {a, b} and over {b,
// c}, the result holds a from base, b combined by override_kind and c from over. An unset entry in
// over does not delete a name, because override_kind then returns the base entry.
template <class Map>
Map override_map(const Map& base, const Map& over) {
  Map out = base;
  for (const auto& [name, entry] : over) {
    auto it = out.find(name);
    if (it == out.end()) {
      out.emplace(name, entry);
    } else {
      it->second = override_kind(it->second, entry);
    }
  }
  return out;
}

// A track may be a bare string, which sets the state and leaves receive_settings unset; other JSON
// goes to read_settings. An unknown string fails here with its text in the message and is not
// tried in the other form.
template <class Options>
ApiResult<TrackReceiveSettings<Options>> read_track(const json& value) {
  if (value.is_string()) {
    TrackReceiveSettings<Options> out;
    auto state =
        core_types::participant::subscription_state_from_str(value.get_ref<const std::string&>());
    if (!state) {
      return api_error("Invalid subscription state: " + value.get_ref<const std::string&>());
    }
    out.subscription_state = *state;
    return out;
  }
  return helpers::read_settings<TrackReceiveSettings<Options>>(value);
}

// Replaces the contents of out. A value that is not an object leaves out as it was, but a failing
// entry leaves the earlier ones in place, so callers must discard out on failure, as those below
// do.
template <class Map, class Reader>
ApiResult<void> read_map(const json& value, Reader reader, Map& out) {
  if (!value.is_object()) {
    return api_error("Custom tracks subscription media settings is not an object");
  }
  out.clear();
  for (const auto& [name, item] : value.items()) {  // byte order of the names
    auto entry = read_field<typename Map::mapped_type::value_type>(&item, reader);
    if (!entry) return helpers::fail(entry.error());
    out.emplace(name, std::move(entry).value());
  }
  return {};
}

// Reads one named track of an object. The lookup gives a pointer that can be null, and read_field
// takes it as it is, so optional keys need no test here. The field is assigned after the read has
// succeeded.
template <class Field, class Reader>
ApiResult<void> read_kind(const json& object, std::string_view key, Field& out, Reader reader) {
  auto f = read_field<typename Field::value_type>(member(object, key), reader);
  if (!f) return helpers::fail(f.error());
  out = std::move(f).value();
  return {};
}

// An unset entry is still written under its name, with what make_value gives for it. Starting from
// json::object() makes an empty map come out as {} and not as null.
template <class Map>
json render_map(const Map& map) {
  json out = json::object();
  for (const auto& [name, entry] : map) out[name] = as_user_facing(entry.make_value());
  return out;
}

}  // namespace

// Gives the four built-in tracks the same state and leaves their receive settings unset. The
// custom maps stay empty, so shorthand(Unsubscribed) used as an override leaves the custom tracks
// of the base as they were.
SubscriptionMediaSettings SubscriptionMediaSettings::shorthand(PloxaTrackSubscriptionState state) {
  SubscriptionMediaSettings out;
  out.camera = PloxaCameraReceiveSettings{state, {}};
  out.microphone = PloxaMicrophoneReceiveSettings{state, {}};
  out.screen_audio = PloxaScreenAudioReceiveSettings{state, {}};
  out.screen_video = PloxaScreenVideoReceiveSettings{state, {}};
  return out;
}

// Builds a new value and changes neither operand. The list is positional: microphone and
// screen_audio go through the same audio reader, so a swap of the two is easy to miss.
SubscriptionMediaSettings SubscriptionMediaSettings::merge_with(
    const SubscriptionMediaSettings& u) const {
  return {camera.merge_with(u.camera),
          microphone.merge_with(u.microphone),
          screen_audio.merge_with(u.screen_audio),
          screen_video.merge_with(u.screen_video),
          helpers::merge_maps(custom_video, u.custom_video),
          helpers::merge_maps(custom_audio, u.custom_audio)};
}

// Where both sides set the same field, over wins; custom tracks are matched by name.
// resolve_settings_for uses this to put a participant's media on top of its profile's.
SubscriptionMediaSettings SubscriptionMediaSettings::maybe_override(
    const SubscriptionMediaSettings& over) const {
  return {override_kind(camera, over.camera),
          override_kind(microphone, over.microphone),
          override_kind(screen_audio, over.screen_audio),
          override_kind(screen_video, over.screen_video),
          override_map(custom_video, over.custom_video),
          override_map(custom_audio, over.custom_audio)};
}

ApiResult<PloxaTrackSubscriptionState> read_subscription_state(const json& value) {
  auto r = core_types::participant::subscription_state_from_json(value);
  if (!r) return api_error(r.error().message);
  return *r;
}

ApiResult<PloxaVideoReceiveSettings> read_video_receive_settings(const json& value) {
  return helpers::read_settings<PloxaVideoReceiveSettings>(value);
}

ApiResult<PloxaAudioReceiveSettings> read_audio_receive_settings(const json& value) {
  return helpers::read_settings<PloxaAudioReceiveSettings>(value);
}

ApiResult<TrackReceiveSettings<PloxaVideoReceiveSettings>> read_video_track_receive(
    const json& value) {
  return read_track<PloxaVideoReceiveSettings>(value);
}

ApiResult<TrackReceiveSettings<PloxaAudioReceiveSettings>> read_audio_track_receive(
    const json& value) {
  return read_track<PloxaAudioReceiveSettings>(value);
}

// The map is filled locally, so a failure halfway through returns the error and drops the partial
// result.
ApiResult<CustomVideoTrackSubscriptionMediaSettingsMap> read_custom_video_receive_map(
    const json& value) {
  CustomVideoTrackSubscriptionMediaSettingsMap out;
  if (auto r = read_map(value, read_video_track_receive, out); !r) return helpers::fail(r.error());
  return out;
}

ApiResult<CustomAudioTrackSubscriptionMediaSettingsMap> read_custom_audio_receive_map(
    const json& value) {
  CustomAudioTrackSubscriptionMediaSettingsMap out;
  if (auto r = read_map(value, read_audio_track_receive, out); !r) return helpers::fail(r.error());
  return out;
}

ApiResult<SubscriptionMediaSettings> read_subscription_media_settings(const json& value) {
  SubscriptionMediaSettings out;
  // A value that is not an object has to be a state. The state reader's own error is replaced by
  // one that names both accepted forms.
  if (!value.is_object()) {
    auto state = core_types::participant::subscription_state_from_json(value);
    if (state) return SubscriptionMediaSettings::shorthand(*state);
    return api_error(
        "Subscription media settings is not an object or a track subscription state shorthand");
  }
  // Not strict: other keys are ignored.
  if (auto r = read_kind(value, "camera", out.camera, read_video_track_receive); !r) {
    return helpers::fail(r.error());
  }
  if (auto r = read_kind(value, "microphone", out.microphone, read_audio_track_receive); !r) {
    return helpers::fail(r.error());
  }
  if (auto r = read_kind(value, "screenAudio", out.screen_audio, read_audio_track_receive); !r) {
    return helpers::fail(r.error());
  }
  if (auto r = read_kind(value, "screenVideo", out.screen_video, read_video_track_receive); !r) {
    return helpers::fail(r.error());
  }
  // Without this key the map stays empty. Custom audio is read before custom video, so when both
  // are wrong the audio error is returned.
  if (const json* audio = member(value, "customAudio")) {
    if (auto r = read_map(*audio, read_audio_track_receive, out.custom_audio); !r) {
      return helpers::fail(r.error());
    }
  }
  if (const json* video = member(value, "customVideo")) {
    if (auto r = read_map(*video, read_video_track_receive, out.custom_video); !r) {
      return helpers::fail(r.error());
    }
  }
  return out;
}

json as_user_facing(const PloxaVideoReceiveSettings& settings) {
  return wire_json::to_value(settings);
}

json as_user_facing(const PloxaAudioReceiveSettings& settings) {
  return wire_json::to_value(settings);
}

template <class Options>
json as_user_facing(const TrackReceiveSettings<Options>& track) {
  return wire_json::to_value(track);
}
// The template body lives in this source file, so other source files can link to the two option
// types instantiated here; a further type needs its own line.
template json as_user_facing(const TrackReceiveSettings<PloxaVideoReceiveSettings>&);
template json as_user_facing(const TrackReceiveSettings<PloxaAudioReceiveSettings>&);

json as_user_facing(const SubscriptionMediaSettings& m) {
  // A braced list becomes a JSON object because its elements are pairs that begin with a string;
  // an element of another shape would turn the whole list into an array.
  return {{"camera", as_user_facing(m.camera.make_value())},
          {"microphone", as_user_facing(m.microphone.make_value())},
          {"screenAudio", as_user_facing(m.screen_audio.make_value())},
          {"screenVideo", as_user_facing(m.screen_video.make_value())},
          {"customVideo", render_map(m.custom_video)},
          {"customAudio", render_map(m.custom_audio)}};
}

}  // namespace ploxa::api_settings
