/*
 * Starts, stops and republishes the screen share, and resets its settings to their defaults.
 * Starting first gathers a complete stream from custom tracks or the host's display capture, and
 * only then touches the call state. Start and stop share one order: store or clear the stream,
 * send the tracks if joined, update the public screen state, then update the local participant.
 * Before joining, the stream is merely kept in the state and sending is skipped.
 */
#include "common/errors.h"
#include "custom_track_id.h"
#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/call_manager/publishing/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::input {

namespace {

using core_types::presence::MuteReason;

bool joined(const CallManagerState& state) {
  return state.call_state.kind == core_types::CallState::Kind::Joined;
}

}  // namespace

common_utils::errors::Result<void, InputsError> start_screen_share(
    CallManagerState& state, const api_settings::MediaScreenVideoInputSettings& video,
    const api_settings::MediaScreenAudioInputSettings& audio) {
  PLOXA_INFO(kLogTarget, "Invoked to start screen share.");
  std::optional<webrtc::MediaStreamTrack> custom_audio;
  // Custom audio is resolved before any display capture is opened, so an unknown audio track id
  // fails without the host being asked for a screen.
  if (audio.is_enabled) {
    if (auto id = custom_track_id(audio.settings)) {
      auto track = resolve_custom_track(state.track_repository, *id, "screen-audio");
      if (!track) return std::move(track).error();
      custom_audio = std::move(track).value();
    }
  }
  webrtc::MediaStream stream;
  if (video.is_enabled) {
    if (auto id = custom_track_id(video.settings)) {
      auto track = resolve_custom_track(state.track_repository, *id, "screen-video");
      if (!track) return std::move(track).error();
      stream = webrtc::create_media_stream();
      stream->add_track(track.value());
    } else {
      auto display = state.host_media->open_display_media();
      // A missing answer and a null stream give the same error.
      if (!display || !*display) return errors::inputs_local_stream("Media stream pointer is null");
      stream = std::move(*display);
      // The local participant takes the first audio track of the stream, so captured audio left in
      // front would win over the custom one. With one captured video, one captured audio and a
      // custom audio track, the rebuilt stream ends up with the video and the custom audio.
      if (custom_audio && !stream->get_audio_tracks().empty()) {
        PLOXA_WARN(kLogTarget,
                   "Discarding the audio track returned by get_display_media() because a custom "
                   "screen-audio track was supplied.");
        auto video_only = webrtc::create_media_stream();
        for (const auto& track : stream->get_video_tracks()) video_only->add_track(track);
        stream = std::move(video_only);
      }
    }
  } else {
    // No display is opened without screen video, so only a custom audio track can end up in this
    // stream.
    stream = webrtc::create_media_stream();
  }
  if (!stream) return errors::inputs_local_stream("Media stream pointer is null");
  if (custom_audio) stream->add_track(*custom_audio);
  // Stored ahead of the publishing calls, which are given the state and not the stream.
  state.inputs.screen_stream = stream;
  if (joined(state)) publishing::common::send_screen_tracks(state);
  publishing::common::set_screen_stream_public(state, MuteReason::UserMuted);
  return set_local_tracks(state, "screen", stream);
}

// Does nothing when no screen stream is held, so a repeated stop sends nothing and changes
// nothing. The flag only picks the mute reason, RemoteMuted or UserMuted.
common_utils::errors::Result<void, InputsError> stop_screen_share(CallManagerState& state,
                                                                  bool is_remote_driven) {
  PLOXA_INFO(kLogTarget, "Invoked to stop screen share");
  if (!state.inputs.screen_stream) return {};
  state.inputs.screen_stream.reset();
  if (joined(state)) publishing::common::send_screen_tracks(state);
  publishing::common::set_screen_stream_public(
      state, is_remote_driven ? MuteReason::RemoteMuted : MuteReason::UserMuted);
  // Passing no stream clears both screen entries and takes their tracks out of the repository.
  return set_local_tracks(state, "screen", std::nullopt);
}

// Sends the stream already held once more; the stream and the local participant's entries stay as
// they are.
void republish_screen_share(CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Invoked to republish screen share.");
  if (joined(state)) publishing::common::send_screen_tracks(state);
  publishing::common::set_screen_stream_public(state, MuteReason::UserMuted);
}

// Resets screen video and audio in the store the caller passes in, not in the one inside the
// state, which only supplies the dependencies. The caller gets the newly resolved settings back
// and decides what to keep.
api_settings::PloxaInputSettings restore_store_default_screen_video(
    CallManagerState& state, api_settings::InputSettingsStore& store) {
  api_settings::PloxaInputSettingsUpdate update;
  update.screen_video = decltype(update.screen_video)::reset();
  update.screen_audio = decltype(update.screen_audio)::reset();
  return store.update(update, current_input_settings_default_dependencies(state)).settings;
}

}  // namespace ploxa::call_manager::events::input
