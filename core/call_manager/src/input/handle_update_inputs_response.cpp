/*
 * Finishes an inputs update once its media step has answered. A failed response goes straight to
 * the original responder; otherwise the new settings become the call's, changed devices and screen
 * share are applied, and the host is told. If the media is outdated or must be republished, the
 * camera stream is then set, and sent when the call is joined. Custom tracks come last, and the
 * responder gets the effective settings, or the error that ended the work.
 */
#include "ploxa/call_manager/input/handle_update_inputs_response.h"

#include "custom_track_id.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/call_manager/publishing/common.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

namespace {

using api_settings::PloxaInputSettings;
using common_utils::errors::InputsError;
using common_utils::errors::StreamError;

bool screen_on(const PloxaInputSettings& s) {
  return s.screen_video.is_enabled || s.screen_audio.is_enabled;
}

// Only the enabled flags and custom track ids count; a change in other screen settings does not
// restart a running share.
bool screen_differs(const PloxaInputSettings& a, const PloxaInputSettings& b) {
  return a.screen_video.is_enabled != b.screen_video.is_enabled ||
         input::custom_track_id(a.screen_video.settings) !=
             input::custom_track_id(b.screen_video.settings) ||
         a.screen_audio.is_enabled != b.screen_audio.is_enabled ||
         input::custom_track_id(a.screen_audio.settings) !=
             input::custom_track_id(b.screen_audio.settings);
}

// Starts, stops or restarts the screen share; a failed start falls back to the default screen
// inputs, whose effective settings replace `next`.
void apply_screen(CallManagerState& state, UpdateInputsState& update, PloxaInputSettings& next) {
  const auto& previous = update.initial_resolved_settings;
  const bool was_on = screen_on(previous);
  const bool is_on = screen_on(next);
  auto start = [&] {
    if (!input::start_screen_share(state, next.screen_video, next.screen_audio)) {
      next = input::restore_store_default_screen_video(state, *update.settings_store);
    }
  };
  // Screen video and audio form one share that is on if either is. Turning audio off while video
  // stays on is therefore a restart: both sides are on, but the flags differ. With no difference
  // the running share is left alone.
  if (!was_on && is_on) {
    start();
  } else if (was_on && !is_on) {
    (void)input::stop_screen_share(state, update.is_remote_driven_update);
  } else if (was_on && is_on && screen_differs(previous, next)) {
    (void)input::stop_screen_share(state, update.is_remote_driven_update);
    start();
  }
}

// Registers the stream's first video track as the adaptive HEVC copy of the camera.
void update_adaptive_hevc(CallManagerState& state, PloxaInputSettings& next,
                          const webrtc::MediaStream& stream) {
  // Without this entry in the settings nothing is done. With it, the entry follows the camera: it
  // is enabled only if the camera is on and the stream has a video track.
  auto entry = next.custom_video.find(std::string(api_settings::kAdaptiveHevcTrack));
  if (entry == next.custom_video.end()) return;
  auto videos = stream ? stream->get_video_tracks() : std::vector<webrtc::MediaStreamTrack>{};
  if (next.camera.is_enabled && !videos.empty()) {
    entry->second.is_enabled = true;
    entry->second.settings.custom_track.id = videos.front()->id();
    state.inputs.custom_tracks.insert_or_assign(
        std::string(api_settings::kAdaptiveHevcTrack),
        state::RegisteredCustomTrack(videos.front(), false, state.track_repository));
  } else {
    entry->second.is_enabled = false;
  }
}

}  // namespace

Unit CallManagerEventHandleUpdateInputsResponse::on_handle(
    CallManagerEventHandleUpdateInputsResponse event, CallManagerState& state) {
  auto& responder = event.original_responder;
  auto& update = event.state;
  if (!event.response.ok()) {
    std::move(responder).respond(std::move(event.response).error());
    return {};
  }
  // The media step succeeded: the new effective settings become the call's.
  if (update.settings_store) state.inputs.settings = *update.settings_store;
  auto response = std::move(event.response).value();
  // Falls back from the stream in the response to the one in use, then to a new one, so the steps
  // below have a stream to work with even when no camera was opened.
  webrtc::MediaStream stream;
  if (response.camera_stream && *response.camera_stream) {
    stream = *response.camera_stream;
  } else if (state.inputs.cam_stream && *state.inputs.cam_stream) {
    stream = *state.inputs.cam_stream;
  } else {
    stream = webrtc::create_media_stream();
  }
  // A copy, because the screen fallback and the adaptive entry may alter it; the altered form is
  // what the responder gets.
  PloxaInputSettings next = update.resolved_settings;
  const auto& previous = update.initial_resolved_settings;
  if (update.has_changed) {
    input::apply_audio_device(*state.host_media, state.inputs.settings.user_settings());
    input::maybe_log_camera_change(response.enumerated_devices, previous.camera, next.camera);
    input::maybe_log_microphone_change(response.enumerated_devices, previous.microphone,
                                       next.microphone);
    apply_screen(state, update, next);
    // Stored again because apply_screen hands the store to the screen fallback, which may have
    // changed it since the first assignment.
    state.inputs.settings = *update.settings_store;
    const bool processor_before = api_settings::video_processor_enabled(previous.camera.settings);
    const bool processor_after = api_settings::video_processor_enabled(next.camera.settings);
    if (processor_after && !processor_before) PLOXA_INFO(kLogTarget, "video processor started");
    if (!processor_after && processor_before) PLOXA_INFO(kLogTarget, "video processor stopped");
    // Sent after apply_screen, so that after a failed start the host sees the fallback screen
    // settings and not the requested ones.
    host_events::inputs_updated(state.event_emitter, next);
  }
  if (update.media_outdated || update.force_republish) {
    // A flag is true only when a remote-driven update flipped that input: a remote update taking
    // the microphone from on to off gives true, the same change made locally gives false.
    input::update_presence_mute_state(
        state,
        previous.microphone.is_enabled != next.microphone.is_enabled &&
            update.is_remote_driven_update,
        previous.camera.is_enabled != next.camera.is_enabled && update.is_remote_driven_update);
    if (auto set = input::set_local_tracks(state, "cam", stream); !set) {
      std::move(responder).respond(std::move(set).error());
      return {};
    }
    // Stored only once the local tracks were set, and before the send below, which is handed just
    // the state.
    state.inputs.cam_stream = stream;
    if (state.call_state.kind == core_types::CallState::Kind::Joined) {
      if (auto sent = publishing::common::send_cam_tracks(state); !sent) {
        std::move(responder).respond(
            InputsError(InputsError::Stream{StreamError(StreamError::SetLocalCameraStreamFailed{
                common_utils::errors::BoxedError(sent.error())})}));
        return {};
      }
    }
    publishing::common::set_local_cam_and_stream_public(state);
    // When the screen video flag flips, apply_screen starts, stops or restarts the share itself,
    // so republishing is kept for a flag that stayed the same.
    if (update.force_republish &&
        previous.screen_video.is_enabled == next.screen_video.is_enabled) {
      input::republish_screen_share(state);
    }
  }
  // Has to come before set_custom_tracks, which is given the entry as changed here.
  update_adaptive_hevc(state, next, stream);
  if (auto set = input::set_custom_tracks(state, next); !set) {
    std::move(responder).respond(std::move(set).error());
    return {};
  }
  std::move(responder).respond(std::move(next));
  return {};
}

}  // namespace ploxa::call_manager::events
