// The input pipeline's helpers: queuing an update, the default dependencies it resolves
// against, the local participant's camera, microphone, screen and custom tracks, its mute
// states, and the screen share.
//
// Loop thread only, except the media and device hooks, which the process-wide native context
// installs (any thread) and the background media step calls on the runtime.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/call_manager/events/input/common.h"
#include "ploxa/call_manager/state.h"

namespace ploxa::call_manager::events::input {

using common_utils::errors::InputsError;

// Opens the local devices the settings name (device camera and microphone only); a track
// that cannot be opened is left out.
using UserMediaOpener =
    std::function<common_utils::errors::Result<webrtc::MediaStream, InputsError>(
        const api_settings::PloxaInputSettings& settings)>;
// The host's display-media stream for a screen share; none when it supplies none.
using DisplayMediaOpener = std::function<std::optional<webrtc::MediaStream>()>;
// Installs (or, with an empty function, removes) the hooks. Without a user-media hook the
// camera and microphone come only from custom tracks.
void install_user_media_opener(UserMediaOpener opener);
void install_display_media_opener(DisplayMediaOpener opener);

// The host's audio device choice and device list, as the media engine's context gives them.
// A hook left empty acts as if the host had no device: no current audio device, an empty list.
struct InputDevices {
  std::function<common_utils::errors::Result<std::string, common_utils::errors::DeviceError>()>
      audio_device;
  // None selects the default device again.
  std::function<void(const std::optional<std::string>& device_id)> set_audio_device;
  std::function<common_utils::errors::Result<std::vector<MediaDeviceInfo>,
                                             common_utils::errors::DeviceError>()>
      enumerated_devices;
};
// Installs (or, with an empty record, removes) the device hooks.
void install_input_devices(InputDevices devices);

// The background media step: opens the camera and microphone when the media are outdated,
// and lists the devices.
common_utils::errors::Result<MaybeRecreateCameraTrackResponse, InputsError> open_input_media(
    const api_settings::PloxaInputSettings& settings, bool media_outdated);

// The audio device follows the microphone part of the accumulated user settings.
void apply_audio_device(const api_settings::PloxaInputSettingsUpdate& user_settings);
// Logs a change of the camera's or the microphone's device, named by its label when listed.
void maybe_log_camera_change(const std::vector<MediaDeviceInfo>& devices,
                             const api_settings::MediaCameraInputSettings& previous,
                             const api_settings::MediaCameraInputSettings& next);
void maybe_log_microphone_change(const std::vector<MediaDeviceInfo>& devices,
                                 const api_settings::MediaMicrophoneInputSettings& previous,
                                 const api_settings::MediaMicrophoneInputSettings& next);

api_settings::InputSettingsDefaultDependencies current_input_settings_default_dependencies(
    const CallManagerState& state);

// Pushes one update to the back of the queue and starts it unless another is in flight.
void queue_inputs_update(CallManagerState& state,
                         std::optional<api_settings::PloxaInputSettingsUpdate> update,
                         api_settings::InputSettingsDefaultDependencies dependencies,
                         bool force_republish, bool is_remote_driven_update,
                         CallManagerEventResponder<InputsOutcome> responder);

// `stream_name` is "cam" or "screen".
common_utils::errors::Result<void, InputsError> set_local_tracks(
    CallManagerState& state, std::string_view stream_name,
    const std::optional<webrtc::MediaStream>& stream);
void update_presence_mute_state(CallManagerState& state, bool microphone_remote_driven,
                                bool camera_remote_driven);

common_utils::errors::Result<void, InputsError> set_custom_tracks(
    CallManagerState& state, const api_settings::PloxaInputSettings& settings);
common_utils::errors::Result<webrtc::MediaStreamTrack, InputsError> resolve_custom_track(
    const std::string& track_id, std::string_view kind);

common_utils::errors::Result<void, InputsError> start_screen_share(
    CallManagerState& state, const api_settings::MediaScreenVideoInputSettings& video,
    const api_settings::MediaScreenAudioInputSettings& audio);
common_utils::errors::Result<void, InputsError> stop_screen_share(CallManagerState& state,
                                                                  bool is_remote_driven);
void republish_screen_share(CallManagerState& state);
// Resets the screen inputs to their defaults; answers the effective settings after it.
api_settings::PloxaInputSettings restore_store_default_screen_video(
    CallManagerState& state, api_settings::InputSettingsStore& store);

}  // namespace ploxa::call_manager::events::input
