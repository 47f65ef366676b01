/*
 * Combines camera, microphone, screen shares and custom tracks into one settings value, and keeps
 * the proxy URL behind an async lock. Reading, merging and resolving mostly hand each input to the
 * functions for its own kind; what is decided here is how a full reset and an absent input are
 * treated.
 */
#include "ploxa/api_settings/input/inputs.h"

#include "ploxa/api_settings/input/connection_settings.h"
#include "ploxa/common_utils/sync/async_lock.h"

namespace ploxa::api_settings {

using nlohmann::json;

// The four fixed inputs merge themselves, while custom tracks sit in maps and are replaced by name
// in merge_custom_tracks.
PloxaInputSettingsUpdate PloxaInputSettingsUpdate::merge_with(
    const PloxaInputSettingsUpdate& u) const {
  return {camera.merge_with(u.camera),
          microphone.merge_with(u.microphone),
          screen_video.merge_with(u.screen_video),
          screen_audio.merge_with(u.screen_audio),
          merge_custom_tracks(custom_video, u.custom_video),
          merge_custom_tracks(custom_audio, u.custom_audio)};
}

ApiResult<PloxaInputSettingsUpdate> read_input_settings_update(const json& value) {
  PloxaInputSettingsUpdate out;
  // This special value stands for the whole object, so it is tested before the normal read. The
  // custom track maps are not filled, and merging such an update therefore leaves stored tracks in
  // place.
  if (helpers::is_from_defaults(value)) {
    out.camera = decltype(out.camera)::reset();
    out.microphone = decltype(out.microphone)::reset();
    out.screen_video = decltype(out.screen_video)::reset();
    out.screen_audio = decltype(out.screen_audio)::reset();
    return out;
  }
  return helpers::read_settings<PloxaInputSettingsUpdate>(value);
}

PloxaInputSettings resolve_settings(const PloxaInputSettingsUpdate& u,
                                    const InputSettingsDefaultDependencies& deps) {
  // An absent input resolves like an input whose every field is Default; the known device
  // ids are then consulted, unlike for an explicit input with Default settings.
  MediaCameraInputSettingsUpdate camera = u.camera.make_value();
  // Absence has to be tested on u.camera, because make_value yields an update either way. Without
  // the empty built-in settings, resolve_settings would find none and skip the known camera ids.
  if (!u.camera.has_value()) {
    camera.settings = BuiltinInputSettingsUpdate<PloxaCameraInputSettingsUpdate>{};
  }
  MediaMicrophoneInputSettingsUpdate microphone = u.microphone.make_value();
  if (!u.microphone.has_value()) {
    microphone.settings = BuiltinInputSettingsUpdate<PloxaMicrophoneInputSettingsUpdate>{};
  }
  // Screen shares get no deps, so neither the room nor the known devices influence them.
  return {resolve_settings(camera, deps),
          resolve_settings(microphone, deps),
          resolve_settings(u.screen_video.make_value()),
          resolve_settings(u.screen_audio.make_value()),
          resolve_custom_tracks(u.custom_video),
          resolve_custom_tracks(u.custom_audio)};
}

// Sets the two sources to their built-in types; the enabled flags and the remaining inputs keep
// the initial values of their structs.
PloxaInputSettings PloxaInputSettings::new_all_off() {
  PloxaInputSettings out;
  out.camera.settings.value = PloxaCameraInputSettings{};
  out.microphone.settings.value = PloxaMicrophoneInputSettings{};
  return out;
}

json as_user_facing(const PloxaInputSettings& s) {
  return wire_json::to_value(s);
}

// The lock and the URL sit behind a shared_ptr, so holders of a copy of that pointer see the same
// URL.
ConnectionSettings::ConnectionSettings()
    : cell_(std::make_shared<common_utils::sync::AsyncRwLock<std::optional<std::string>>>()) {}

boost::asio::awaitable<std::optional<std::string>> ConnectionSettings::get_proxy_url() const {
  // The guard lives until the coroutine ends, so the URL is copied under the read lock and a later
  // set_proxy_url does not change what the caller got.
  auto guard = co_await cell_->read();
  co_return *guard;
}

boost::asio::awaitable<void> ConnectionSettings::set_proxy_url(std::optional<std::string> url) {
  // Waits until no reader or other writer holds the lock; passing nullopt clears the URL.
  auto guard = co_await cell_->write();
  *guard = std::move(url);
}

}  // namespace ploxa::api_settings
