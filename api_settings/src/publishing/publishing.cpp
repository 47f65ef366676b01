/*
 * Reads, merges and renders the publishing settings for the camera, microphone, screen video and
 * custom tracks. Reading goes from JSON through one reader per kind of track, and the first error
 * ends the whole read. Rendering goes the other way, resolving each setting to a plain value and
 * hiding internal custom tracks. Audio send settings may be a preset or an explicit config, and
 * config() brings both to one shape for rendering.
 */
#include "ploxa/api_settings/publishing/publishing.h"

#include "ploxa/api_settings/input/microphone.h"

namespace ploxa::api_settings {

using helpers::api_error;
using helpers::member;
using helpers::read_field;
using nlohmann::json;

std::string_view channel_config_str(ChannelConfig config) {
  return wire_json::variant_name(config);
}

json as_user_facing(ChannelConfig config) {
  return std::string(channel_config_str(config));
}

ApiResult<ChannelConfig> read_channel_config(const json& value) {
  return helpers::read_enum<ChannelConfig>(value);
}

// Gives no value when the bitrate is unset or reset, so callers can tell "no bitrate chosen" from
// a number.
std::optional<std::uint32_t> PloxaAudioSendSettingsConfig::effective_bitrate() const {
  if (const auto* b = bitrate.get()) return *b;
  return std::nullopt;
}

// An explicit config is returned as it stands and a preset is expanded: Music becomes stereo at
// 192000, while Speech becomes mono with the bitrate left unset. A new preset would fall into the
// Speech case unless it gets its own branch.
PloxaAudioSendSettingsConfig PloxaAudioSendSettings::config() const {
  if (const auto* c = std::get_if<PloxaAudioSendSettingsConfig>(&value)) return *c;
  if (std::get<AudioQualityPreset>(value) == AudioQualityPreset::Music) {
    return {ChannelConfig::Stereo, std::uint32_t{192000}};
  }
  return {ChannelConfig::Mono, {}};
}

// Accepts an object or one of two preset names. In the object both members are optional, because
// read_field is given whatever member() finds and the result stays a TOrDefault.
ApiResult<PloxaAudioSendSettings> read_audio_send_settings(const json& value) {
  if (value.is_object()) {
    // Strict: a misspelt key would otherwise leave the setting as it was, unseen.
    if (auto strict = helpers::check_strict(value, {"channelConfig", "bitrate"}); !strict) {
      return helpers::fail(strict.error());
    }
    PloxaAudioSendSettingsConfig config;
    auto channels = read_field<ChannelConfig>(member(value, "channelConfig"), read_channel_config);
    if (!channels) return helpers::fail(channels.error());
    config.channel_config = std::move(channels).value();
    // The limit handed to read_uint is the largest 32-bit value, which is what lets the cast below
    // narrow the number without loss.
    auto bitrate = read_field<std::uint32_t>(member(value, "bitrate"), [](const json& v) {
      auto r = helpers::read_uint(v, 0xFFFFFFFFu, "bitrate",
                                  "`bitrate` is not an unsigned 32-bit integer");
      if (!r) return ApiResult<std::uint32_t>(helpers::fail(r.error()));
      return ApiResult<std::uint32_t>(static_cast<std::uint32_t>(*r));
    });
    if (!bitrate) return helpers::fail(bitrate.error());
    config.bitrate = std::move(bitrate).value();
    return PloxaAudioSendSettings{std::move(config)};
  }
  if (value.is_string()) {
    // The comparison is exact, so "Music" with a capital letter is refused.
    const auto& text = value.get_ref<const std::string&>();
    if (text == "speech") return PloxaAudioSendSettings{AudioQualityPreset::Speech};
    if (text == "music") return PloxaAudioSendSettings{AudioQualityPreset::Music};
    return api_error("Invalid audio quality preset: VariantNotFound");
  }
  return api_error(
      "Audio quality settings is not 'speech', 'music' or a `PloxaAudioSendSettingsConfig` "
      "object");
}

// The preset name is not kept in the output: settings read from "music" are rendered as an object
// with the stereo channel config and a bitrate of 192000.
json as_user_facing(const PloxaAudioSendSettings& settings) {
  PloxaAudioSendSettingsConfig config = settings.config();
  json out = {{"channelConfig", as_user_facing(config.channel_config.make_value())}};
  // The key is left out when no bitrate is set, so "speech" renders with channelConfig alone.
  if (auto bitrate = config.effective_bitrate()) out["bitrate"] = *bitrate;
  return out;
}

// Merges member by member. The values are matched by position, so their order here must follow the
// order in which the struct declares them.
PloxaScreenVideoSendSettings PloxaScreenVideoSendSettings::merge_with(
    const PloxaScreenVideoSendSettings& u) const {
  return {max_quality.merge_with(u.max_quality), preferred_codec.merge_with(u.preferred_codec),
          encodings.merge_with(u.encodings)};
}

ApiResult<PloxaScreenVideoSendSettings> read_screen_video_send_settings(const json& value) {
  return helpers::read_settings<PloxaScreenVideoSendSettings>(value);
}

json as_user_facing(const PloxaScreenVideoSendSettings& s) {
  return wire_json::to_value(s);
}

// The three built-in tracks merge as single settings, while the custom tracks merge as maps keyed
// by track name. The order again has to follow the struct's declaration.
PloxaPublishingSettings PloxaPublishingSettings::merge_with(
    const PloxaPublishingSettings& u) const {
  return {camera.merge_with(u.camera), microphone.merge_with(u.microphone),
          helpers::merge_maps(custom_video, u.custom_video),
          helpers::merge_maps(custom_audio, u.custom_audio),
          screen_video.merge_with(u.screen_video)};
}

namespace {

// These two wrappers fix the send settings type, which gives read_field and read_track_map a plain
// function to call.
ApiResult<PloxaMicrophonePublishingSettings> read_audio_track(const json& v) {
  return read_track_publishing<PloxaAudioSendSettings>(v);
}
ApiResult<PloxaScreenVideoPublishingSettings> read_screen_track(const json& v) {
  return read_track_publishing<PloxaScreenVideoSendSettings>(v);
}

// Reads an object of track name to settings. A null pointer, meaning the member is absent, gives
// an empty map; a value that is no object is an error. One bad entry fails the whole map, so a
// caller gets either all the accepted tracks or none.
template <class Map, class Reader>
ApiResult<Map> read_track_map(const json* value, Reader reader, bool skip_builtin_names) {
  Map out;
  if (value == nullptr) return out;
  if (!value->is_object()) return api_error("Custom tracks publishing settings is not an object");
  for (const auto& [name, item] : value->items()) {
    // Custom audio tracks may not take the built-in tracks' names.
    if (skip_builtin_names && (name == "camera" || name == "microphone" || name == "screenVideo")) {
      // Such an entry is passed over before its value is read, so even a malformed value under
      // these names raises no error.
      continue;
    }
    auto entry = read_field<typename Map::mapped_type::value_type>(&item, reader);
    if (!entry) return helpers::fail(entry.error());
    out.emplace(name, std::move(entry).value());
  }
  return out;
}

// Leaves out internal track names, so that tracks the library adds for itself do not show up in
// the user's settings.
template <class Map>
json render_track_map(const Map& map) {
  json out = json::object();
  for (const auto& [name, entry] : map) {
    if (!is_internal_track_name(name)) out[name] = as_user_facing(entry.make_value());
  }
  return out;
}

}  // namespace

// Takes the string `fromDefaults` or an object. Members are read in a fixed order (camera,
// microphone, customVideo, customAudio, screenVideo), so with several bad members the error names
// the earliest in that order, whatever the order in the JSON.
ApiResult<PloxaPublishingSettings> read_publishing_settings(const json& value) {
  PloxaPublishingSettings out;
  if (value.is_string()) {
    if (!helpers::is_from_defaults(value)) {
      return api_error("Publishing settings is not an object or the string `fromDefaults`");
    }
    // The built-in tracks are marked as reset, which differs from unset: it asks for the defaults
    // instead of leaving the setting alone. The custom maps stay empty.
    out.camera = decltype(out.camera)::reset();
    out.microphone = decltype(out.microphone)::reset();
    out.screen_video = decltype(out.screen_video)::reset();
    return out;
  }
  if (!value.is_object()) {
    return api_error("Publishing settings was not an object or the string 'fromDefaults'");
  }
  auto camera =
      read_field<PloxaCameraPublishingSettings>(member(value, "camera"), read_camera_publishing);
  if (!camera) return helpers::fail(camera.error());
  out.camera = std::move(camera).value();
  auto microphone =
      read_field<PloxaMicrophonePublishingSettings>(member(value, "microphone"), read_audio_track);
  if (!microphone) return helpers::fail(microphone.error());
  out.microphone = std::move(microphone).value();
  // Custom video tracks go through the camera's reader, so they accept the same send settings.
  // Passing false keeps entries that bear a built-in track's name.
  auto video = read_track_map<CustomVideoTrackPublishingSettingsMap>(member(value, "customVideo"),
                                                                     read_camera_publishing, false);
  if (!video) return helpers::fail(video.error());
  out.custom_video = std::move(video).value();
  auto audio = read_track_map<CustomAudioTrackPublishingSettingsMap>(member(value, "customAudio"),
                                                                     read_audio_track, true);
  if (!audio) return helpers::fail(audio.error());
  out.custom_audio = std::move(audio).value();
  auto screen = read_field<PloxaScreenVideoPublishingSettings>(member(value, "screenVideo"),
                                                               read_screen_track);
  if (!screen) return helpers::fail(screen.error());
  out.screen_video = std::move(screen).value();
  return out;
}

// make_value() turns each setting into a plain value first, so the three built-in tracks are
// present in the output even when nothing was set for them.
json as_user_facing(const PloxaPublishingSettings& s) {
  return {{"camera", as_user_facing(s.camera.make_value())},
          {"microphone", as_user_facing(s.microphone.make_value())},
          {"customVideo", render_track_map(s.custom_video)},
          {"customAudio", render_track_map(s.custom_audio)},
          {"screenVideo", as_user_facing(s.screen_video.make_value())}};
}

}  // namespace ploxa::api_settings
