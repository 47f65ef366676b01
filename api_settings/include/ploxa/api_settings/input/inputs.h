// The whole inputs update and the effective inputs, and the store that accumulates the host's
// updates (the proxy URL cell the signalling client reads is connection_settings.h).
//
// `SettingsStore` keeps the merge of every inputs update and the last effective inputs; each
// update is merged, resolved against the call's current defaults, and answered with
// `Changed` or `NoChange` by effective equality. It belongs to the call manager's state and
// is touched only on the call manager's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ploxa/api_settings/input/camera.h"
#include "ploxa/api_settings/input/microphone.h"

namespace ploxa::api_settings {

struct PloxaInputSettingsUpdate {
  TOrDefault<MediaCameraInputSettingsUpdate> camera;
  TOrDefault<MediaMicrophoneInputSettingsUpdate> microphone;
  TOrDefault<MediaScreenVideoInputSettingsUpdate> screen_video;
  TOrDefault<MediaScreenAudioInputSettingsUpdate> screen_audio;
  CustomTrackInputSettingsUpdateMap custom_video;  // never read from JSON
  CustomTrackInputSettingsUpdateMap custom_audio;

  PloxaInputSettingsUpdate merge_with(const PloxaInputSettingsUpdate& update) const;
};
// Keys it does not know ("customVideo" and "customAudio" included) are ignored.
constexpr auto wire_record(wire_json::Tag<PloxaInputSettingsUpdate>) {
  using U = PloxaInputSettingsUpdate;
  using wire_json::field;
  using Input = helpers::OrDefault<fields::Input>;
  return wire_json::record<U>(
      "PloxaInputSettingsUpdate",
      helpers::lenient("Input settings was not an object or the string 'fromDefaults'"),
      field<&U::camera, Input>("camera"), field<&U::microphone, Input>("microphone"),
      field<&U::screen_video, Input>("screenVideo"), field<&U::screen_audio, Input>("screenAudio"));
}

struct PloxaInputSettings {
  MediaCameraInputSettings camera;
  MediaMicrophoneInputSettings microphone;
  MediaScreenVideoInputSettings screen_video;
  MediaScreenAudioInputSettings screen_audio;
  CustomTrackInputSettingsMap custom_video;
  CustomTrackInputSettingsMap custom_audio;

  // Every input off on its default device; what the inputs getter answers without a call.
  static PloxaInputSettings new_all_off();
  friend bool operator==(const PloxaInputSettings&, const PloxaInputSettings&) = default;
};
namespace fields {
// The custom tracks' host form: the engine's own tracks left out.
struct CustomTracks {
  static wire_json::Status read(wire_json::Cursor c, CustomTrackInputSettingsMap& out) {
    return wire_json::read(c, out);
  }
  template <class J>
  static void write(const CustomTrackInputSettingsMap& map, J& out) {
    out = J(as_user_facing(map));
  }
};
}  // namespace fields
// The host form, keys in byte order.
constexpr auto wire_record(wire_json::Tag<PloxaInputSettings>) {
  using S = PloxaInputSettings;
  using wire_json::field;
  return wire_json::record<S>(
      "PloxaInputSettings", field<&S::camera>("camera"), field<&S::microphone>("microphone"),
      field<&S::screen_video>("screenVideo"), field<&S::screen_audio>("screenAudio"),
      field<&S::custom_video, fields::CustomTracks>("customVideo"),
      field<&S::custom_audio, fields::CustomTracks>("customAudio"));
}

// "fromDefaults" resets the four built-in inputs; an object is read loosely (unknown keys,
// "customVideo" and "customAudio" included, are ignored).
ApiResult<PloxaInputSettingsUpdate> read_input_settings_update(const nlohmann::json& value);

PloxaInputSettings resolve_settings(const PloxaInputSettingsUpdate& update,
                                    const InputSettingsDefaultDependencies& deps);

nlohmann::json as_user_facing(const PloxaInputSettings& settings);

template <class R>
struct ResolveResult {
  enum class Kind : std::uint8_t { NoChange, Changed };
  Kind kind = Kind::NoChange;
  R settings;
  bool changed() const { return kind == Kind::Changed; }
};

template <class U, class R, class Deps>
class SettingsStore {
 public:
  explicit SettingsStore(const Deps& deps) : resolved_(resolve_settings(user_, deps)) {}

  // The merge is kept whatever the outcome: later resolutions see what the host spelled out.
  ResolveResult<R> update(const U& update, const Deps& deps) {
    user_ = user_.merge_with(update);
    R result = resolve_settings(user_, deps);
    if (result == resolved_) return {ResolveResult<R>::Kind::NoChange, std::move(result)};
    resolved_ = result;
    return {ResolveResult<R>::Kind::Changed, std::move(result)};
  }

  const R& resolved() const { return resolved_; }
  const U& user_settings() const { return user_; }

 private:
  U user_{};
  R resolved_;
};

using InputSettingsStore =
    SettingsStore<PloxaInputSettingsUpdate, PloxaInputSettings, InputSettingsDefaultDependencies>;

}  // namespace ploxa::api_settings
