/*
 * Holds the steps shared by input updates and screen sharing: gathering the context that settings
 * are resolved against, queueing an update, and copying a stream's tracks and the mute flags into
 * the call state. A queued update carries its settings, context and responder together, so it can
 * be started later without its caller. When a stream changes, its tracks go into the local
 * participant's entries and the track repository together, and the participant before and after
 * the change is handed over for the updated event. Mute reasons live in the local presence and
 * feed the media state computed for each entry.
 */
#include "ploxa/call_manager/input/local_tracks.h"

#include "common/errors.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/publishing/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::input {

namespace {

using core_types::participant::MediaState;
using core_types::participant::ParticipantMediaInfo;
using core_types::participant_permissions::ParticipantMediaType;
using core_types::presence::MuteReason;
using core_types::presence::MuteState;

// Rebuilds one local entry from its mute state and the new track, swapping the tracks it
// keeps registered.
void set_entry(CallManagerState& state, ParticipantMediaInfo& entry, ParticipantMediaType kind,
               const MuteState& mute, const std::optional<webrtc::MediaStreamTrack>& track) {
  const auto& local = state.presence.local;
  auto media = track ? participants::common::media_track(*track) : nullptr;
  entry.state = MediaState::convert_for_type(
      kind, std::nullopt, mute, core_types::participant::PloxaTrackSubscriptionState::Unsubscribed,
      local.permissions, local.permissions, media, local.id, local.user_id, true);
  // Taken before entry.track is overwritten below, because the old track's id is needed to remove
  // it from the repository.
  const auto previous = entry.track;
  state.track_repository.with_mut([&](webrtc::MediaStreamTrackRepository& repository) {
    // Removal comes before insertion: when the old and new track are the same one, the reverse
    // order would drop the track that was just registered.
    if (previous) repository.remove(webrtc::MediaStreamTrackRef::from(previous->id()));
    if (track) repository.insert(*track);
  });
  entry.track = std::move(media);
}

// Turns a plain muted flag into mute reasons. A remote mute adds RemoteMuted even if the user has
// already muted, while a local one adds UserMuted only when neither reason is present, so a remote
// mute isn't relabelled as the user's own. Unmuting clears both reasons whoever asked for it; any
// other reason stays in place.
void mute(MuteState& state, bool muted, bool remote_driven, std::string_view what) {
  if (muted) {
    PLOXA_DEBUG(kLogTarget, "{} muted", what);
    if (remote_driven) {
      state.mute_for_reason(MuteReason::RemoteMuted);
    } else if (!state.is_user_or_remote_muted()) {
      state.mute_for_reason(MuteReason::UserMuted);
    }
  } else {
    PLOXA_DEBUG(kLogTarget, "{} unmuted", what);
    state.unmute_for_reasons({MuteReason::UserMuted, MuteReason::RemoteMuted});
  }
}

}  // namespace

// Collects what the settings store needs to fill in values that an update leaves open. Room
// properties are left unset without a room, and device ids are left unset until a camera stream
// exists.
api_settings::InputSettingsDefaultDependencies current_input_settings_default_dependencies(
    const CallManagerState& state) {
  api_settings::InputSettingsDefaultDependencies deps;
  deps.call_state = state.call_state;
  if (state.room) deps.room_properties = state.room->room_info->room_props;
  if (state.inputs.cam_stream) {
    deps.known_device_ids.user_facing_camera = state.presence.default_devices.camera;
    // The microphone the media engine uses now, not the one the host listed first.
    if (auto device = state.host_media->audio_device()) {
      // Two levels are checked: the outer one says whether the host gave an answer at all, the
      // inner one whether that answer is a device or an error.
      if (*device) {
        deps.known_device_ids.microphone = std::move(*device).value();
      } else {
        // The host's device layer failed: the settings fall back to the default microphone.
        PLOXA_WARN(kLogTarget, "known_device_ids: failed to get audio device: {}",
                   device->error().diagnostic());
      }
    }
  }
  return deps;
}

// Packs the update with the dependencies as they were when it was queued, so changes made while it
// waits aren't seen. Without an update the pending entry keeps its default settings update, which
// still lets a forced republish through the queue. The responder moves into the entry and is
// answered later, not here.
void queue_inputs_update(CallManagerState& state,
                         std::optional<api_settings::PloxaInputSettingsUpdate> update,
                         api_settings::InputSettingsDefaultDependencies dependencies,
                         bool force_republish, bool is_remote_driven_update,
                         CallManagerEventResponder<InputsOutcome> responder) {
  auto pending = std::make_unique<PendingInputsUpdate>();
  if (update) pending->input_settings_update = std::move(*update);
  pending->input_settings_default_dependencies = std::move(dependencies);
  pending->force_republish = force_republish;
  pending->is_remote_driven_update = is_remote_driven_update;
  pending->responder = std::move(responder);
  state.inputs.pending_updates.push(std::move(pending));
  // Tried right after the push, so that an idle queue needn't wait for another event to get going.
  state.inputs.pending_updates.try_start_next(state.event_helper);
}

// Puts the first audio and first video track of the stream into the local participant. With no
// stream, a null one, or one lacking a kind, the matching entry loses its track; for example, a
// camera stream with audio only clears the camera and sets the microphone. Any name other than
// "cam" is handled as the screen share.
common_utils::errors::Result<void, InputsError> set_local_tracks(
    CallManagerState& state, std::string_view stream_name,
    const std::optional<webrtc::MediaStream>& stream) {
  std::optional<webrtc::MediaStreamTrack> audio;
  std::optional<webrtc::MediaStreamTrack> video;
  if (stream && *stream) {
    auto audios = (*stream)->get_audio_tracks();
    auto videos = (*stream)->get_video_tracks();
    if (!audios.empty()) audio = audios.front();
    if (!videos.empty()) video = videos.front();
  }
  auto& all = state.participants.participants;
  auto found = all.find(state.local_peer_id());
  if (found == all.end()) {
    return errors::inputs_local_stream("Failed to find local participant in participant state");
  }
  // A full copy, since the entries are changed in place through the reference below and the event
  // needs the old values to compare with.
  const auto before = found->second;
  auto& media = found->second.media;
  const auto& local = state.presence.local;
  if (stream_name == "cam") {
    set_entry(state, media.camera, ParticipantMediaType::Camera, local.video_state, video);
    set_entry(state, media.microphone, ParticipantMediaType::Microphone, local.audio_state, audio);
  } else {
    set_entry(state, media.screen_video, ParticipantMediaType::ScreenVideo,
              local.get_screen_video_state(), video);
    set_entry(state, media.screen_audio, ParticipantMediaType::ScreenAudio,
              local.get_screen_audio_state(), audio);
  }
  participants::common::maybe_send_participant_updated_event(state.event_emitter, before,
                                                             found->second);
  return {};
}

// Brings the presence in line with the explicit mutes found by the publishing code. The two flags
// are separate because one update may be remote driven for the microphone but not for the camera.
void update_presence_mute_state(CallManagerState& state, bool microphone_remote_driven,
                                bool camera_remote_driven) {
  const auto [audio_muted, video_muted] = publishing::common::get_explicit_mutes(state);
  mute(state.presence.local.audio_state, audio_muted, microphone_remote_driven, "Microphone");
  mute(state.presence.local.video_state, video_muted, camera_remote_driven, "Camera");
}

// Looks a custom track up by its id and copies the handle out of the repository callback, so
// callers can use it afterwards. A miss is logged and returned as an error, leaving each caller to
// choose between failing and skipping.
common_utils::errors::Result<webrtc::MediaStreamTrack, InputsError> resolve_custom_track(
    const TrackRepositoryAccess& tracks, const std::string& track_id, std::string_view kind) {
  std::optional<webrtc::MediaStreamTrack> track;
  tracks.with_mut([&](webrtc::MediaStreamTrackRepository& repository) {
    track = repository.get(webrtc::MediaStreamTrackRef::from(track_id));
  });
  if (track) return *track;
  PLOXA_ERROR(kLogTarget, "Can't find custom {} track: \"{}\"", kind, track_id);
  return errors::inputs_local_stream(fmt::format("custom {} track not found", kind));
}

}  // namespace ploxa::call_manager::events::input
