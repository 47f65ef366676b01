// The input pipeline's helpers: queuing an update, the default dependencies it resolves
// against, the local participant's camera, microphone, screen and custom tracks, its mute
// states, and the screen share.
//
// Loop thread only, except the background media step, which runs on the runtime and asks the
// host's media (any thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/call_manager/input/common.h"
#include "ploxa/call_manager/input/update_inputs_state.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events::input {

using common_utils::errors::InputsError;

// The background media step: opens the camera and microphone when the media are outdated,
// and lists the devices; custom camera and microphone tracks come from `tracks`.
common_utils::errors::Result<MaybeRecreateCameraTrackResponse, InputsError> open_input_media(
    HostMedia& host, const TrackRepositoryAccess& tracks,
    const api_settings::PloxaInputSettings& settings, bool media_outdated);

// The audio device follows the microphone part of the accumulated user settings.
void apply_audio_device(HostMedia& host,
                        const api_settings::PloxaInputSettingsUpdate& user_settings);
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
// A custom track registered in the track repository under that id.
common_utils::errors::Result<webrtc::MediaStreamTrack, InputsError> resolve_custom_track(
    const TrackRepositoryAccess& tracks, const std::string& track_id, std::string_view kind);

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
