/*
 * Turns the stored streams, publishing settings and permissions into requests to the mediasoup
 * emitter, one per track: send it, or pause its producer. The camera, screen and custom senders
 * share the same steps, which are to pick a track, check permission and settings, build a
 * SendTrackAction and attach a failure handler. They read the state at the time of the call, so
 * they have to run again after a change of stream, settings or transport. Further helpers describe
 * the local streams in the presence and replace the send transport.
 */
#include "ploxa/call_manager/publishing/common.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/publishing/create_send_transport_handle_response.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::publishing::common {

namespace {

using api_settings::VideoQualitySetting;
using core_types::MediaTag;
using core_types::participant_permissions::CanSendPermissionValue;
using mediasoupclient::api::ProducerCodecOptions;

constexpr std::uint32_t kVideoGoogleStartBitrate = 1000;
constexpr std::uint32_t kMusicMaxAverageBitrate = 192000;

// Permissions not yet known count as a refusal, so nothing is sent before they are stored in the
// local presence.
bool may_send(const CallManagerState& state, CanSendPermissionValue kind) {
  const auto& permissions = state.presence.local.permissions;
  return permissions && permissions->can_send_media(kind);
}

// Low is layer 0 and Medium layer 1; any other quality gets the top one, layer 2.
mediasoupclient::Layer layer_of(VideoQualitySetting quality) {
  switch (quality) {
    case VideoQualitySetting::Low:
      return mediasoupclient::Layer(0);
    case VideoQualitySetting::Medium:
      return mediasoupclient::Layer(1);
    default:
      return mediasoupclient::Layer(2);
  }
}

// A preset decides by itself: Music gives stereo at up to 192000, any other preset turns stereo
// off and leaves the bitrate unset. Settings that hold no preset take channels and bitrate from
// their resolved config. Forward error correction is on in both cases.
ProducerCodecOptions audio_codec_options(const api_settings::PloxaAudioSendSettings& settings) {
  ProducerCodecOptions options;
  options.opus_fec = true;
  if (const auto* preset = std::get_if<api_settings::AudioQualityPreset>(&settings.value)) {
    const bool music = *preset == api_settings::AudioQualityPreset::Music;
    options.opus_stereo = music;
    if (music) options.opus_max_average_bitrate = kMusicMaxAverageBitrate;
    return options;
  }
  const auto config = settings.config();
  options.opus_stereo = config.channel_config.make_value() == api_settings::ChannelConfig::Stereo;
  options.opus_max_average_bitrate = config.effective_bitrate();
  return options;
}

ProducerCodecOptions video_codec_options() {
  ProducerCodecOptions options;
  options.video_google_start_bitrate = kVideoGoogleStartBitrate;
  return options;
}

std::vector<mediasoupclient::RtpEncodingParameters> one_empty_encoding() {
  return std::vector<mediasoupclient::RtpEncodingParameters>(1);
}

// With live_only an ended track is passed over, and a stream with only ended tracks gives nullopt;
// without it the first track is returned whatever its state.
std::optional<webrtc::MediaStreamTrack> first_of(
    const std::vector<webrtc::MediaStreamTrack>& tracks, bool live_only) {
  for (const auto& track : tracks) {
    if (!live_only || track->ready_state() == webrtc::TrackState::kLive) return track;
  }
  return std::nullopt;
}

// The values are positional and must follow the field order of SendTrackAction. Audio has one
// default encoding and neither a maximum layer nor a preferred codec.
SendTrackAction audio_action(MediaTag tag, std::optional<webrtc::MediaStreamTrack> track,
                             ProducerCodecOptions options, bool ignore_audio_level) {
  return {std::move(tag),     std::move(track), one_empty_encoding(),
          std::move(options), std::nullopt,     false,
          ignore_audio_level, std::nullopt};
}

// Works for camera, screen and custom video alike, as their send settings all have encodings,
// max_quality and preferred_codec.
template <class VideoSend>
SendTrackAction video_action(MediaTag tag, std::optional<webrtc::MediaStreamTrack> track,
                             const VideoSend& send) {
  return {std::move(tag),
          std::move(track),
          send.encodings.make_value().to_encodings_vec(),
          video_codec_options(),
          layer_of(send.max_quality.make_value()),
          false,
          false,
          send.preferred_codec.make_value()};
}

using common_utils::errors::BoxedError;
using common_utils::errors::StreamError;
using StreamFailure = StreamError (*)(BoxedError);

// These three differ only in the error they wrap; sharing one signature lets the callers pass them
// to reporting_failure as plain function pointers.
StreamError camera_failed(BoxedError error) {
  return StreamError(StreamError::SetLocalCameraStreamFailed{std::move(error)});
}
StreamError screen_failed(BoxedError error) {
  return StreamError(StreamError::SetLocalScreenStreamFailed{std::move(error)});
}
StreamError custom_failed(BoxedError error) {
  return StreamError(StreamError::SetCustomStreamFailed{std::move(error)});
}

// A track the SFU or the engine refuses reaches the host, named, not only the log, and fails
// the publishing update that carried its settings: a microphone not published again after a
// reconnection was otherwise lost without a word.
SendTrackAction reporting_failure(const CallManagerState& state, SendTrackAction action,
                                  std::string prefix, StreamFailure as_stream_error) {
  // The host reads, in order, what failed, the tag of the track and the text of the error.
  prefix += action.media_tag.to_string() + ": ";
  // The handler runs later, so it holds its own handles and no reference to the state. The refusal
  // is looked up now: it is null when no publishing update is still open, and a failure is then
  // only reported. The ending flag is shared and read when the failure arrives, so a leave begun
  // in between counts.
  action.on_failure = [emitter = state.event_emitter, ending = state.call_ending,
                       refusal = state.publishing_refusal.lock(), prefix = std::move(prefix),
                       as_stream_error](const MediasoupManagerError& error) {
    const auto message = prefix + error.text();
    PLOXA_ERROR(kLogTarget, "{}", message);
    // A track the leave cut short is no news to a host that is leaving.
    if (!ending->load()) host_events::error(emitter, message);
    // Called even while leaving, so that an open publishing update still gets its answer.
    if (refusal) (*refusal)(as_stream_error(BoxedError(error)));
  };
  return action;
}

// The flag no_track tells the emitter that there is no usable track behind the pause, as opposed
// to a track held back by settings or permissions.
void pause(CallManagerState& state, std::string_view label, MediaTag tag, bool no_track) {
  state.mediasoup_emitter->pause_producer(label, std::move(tag), no_track);
}

}  // namespace

// Having no camera stream is a success with nothing to do, and it pauses nothing. Otherwise audio
// and video are settled one after the other, each either sent or paused, so a muted microphone
// does not hold back the camera.
common_utils::errors::Result<void, NotAllTracksReady> send_cam_tracks(CallManagerState& state) {
  const auto& stream = state.inputs.cam_stream;
  if (!stream || !*stream) {
    PLOXA_DEBUG(kLogTarget, "cam stream is not set");
    return {};
  }
  // Checked for the whole stream before any request: one ended track gives an error with neither
  // audio nor video touched.
  for (const auto& track : (*stream)->get_tracks()) {
    if (track->ready_state() != webrtc::TrackState::kLive) return NotAllTracksReady{};
  }
  const auto microphone = state.publishing.microphone.make_value();
  // No need to ask for a live track here, since the loop above has let only live ones through. The
  // result is still nullopt for a stream without audio.
  auto audio = first_of((*stream)->get_audio_tracks(), false);
  const auto audio_tag = MediaTag::camera_audio();
  // Both must agree: the server's permission and the user's own setting.
  if (!may_send(state, CanSendPermissionValue::Microphone) ||
      !microphone.is_publishing.make_value()) {
    PLOXA_DEBUG(kLogTarget, "Not publishing audio track: {}", audio_tag.to_string());
    pause(state, "pausing send_stream audio track", audio_tag, !audio);
  } else {
    PLOXA_DEBUG(kLogTarget, "Sending audio track: {}", audio_tag.to_string());
    state.mediasoup_emitter->send_track(
        "sending send_stream audio track",
        reporting_failure(
            state,
            audio_action(audio_tag, std::move(audio),
                         audio_codec_options(microphone.send_settings.make_value()), false),
            "Failed to send camera tracks: ", &camera_failed));
  }

  PLOXA_DEBUG(kLogTarget, "sending video track");
  const auto camera = state.publishing.camera.make_value();
  auto video = first_of((*stream)->get_video_tracks(), false);
  const auto video_tag = MediaTag::camera_video();
  if (!may_send(state, CanSendPermissionValue::Camera) || !camera.is_publishing.make_value()) {
    PLOXA_DEBUG(kLogTarget, "Not publishing video track: {}", video_tag.to_string());
    pause(state, "pausing send_stream video track", video_tag, !video);
    // Leaves before the adaptive layers are touched, as they concern only a video that is sent.
    return {};
  }
  PLOXA_DEBUG(kLogTarget, "Sending video track: {}", video_tag.to_string());
  const auto send = camera.send_settings.make_value();
  state.mediasoup_emitter->send_track(
      "sending send_stream video track",
      reporting_failure(state, video_action(video_tag, std::move(video), send),
                        "Failed to send camera tracks: ", &camera_failed));
  // Asked for after the send, and only if the call has adaptive layers for the camera at all; the
  // send settings then turn them on or off.
  if (state.cam_adaptive_layers) {
    state.mediasoup_emitter->update_adaptive_layer_processor_state(
        "sending send_stream video track", state.publishing,
        send.allow_adaptive_layers.make_value());
  }
  return {};
}

// Unlike the camera, a missing stream pauses both producers: screen sharing that stops must not
// leave them running. An ended track is treated as missing and leads to a pause instead of an
// error, so audio and video are settled independently.
void send_screen_tracks(CallManagerState& state) {
  const auto& stream = state.inputs.screen_stream;
  if (!stream || !*stream) {
    PLOXA_DEBUG(kLogTarget, "screen stream is not set");
    pause(state, "pausing screen audio track", MediaTag::screen_audio(), true);
    pause(state, "pausing screen video track", MediaTag::screen_video(), true);
    return;
  }
  auto audio = first_of((*stream)->get_audio_tracks(), true);
  const auto audio_tag = MediaTag::screen_audio();
  // Screen audio has no publishing switch of its own here: permission and a live track are enough.
  if (!may_send(state, CanSendPermissionValue::ScreenAudio) || !audio) {
    PLOXA_DEBUG(kLogTarget, "Not publishing screen audio track: {}", audio_tag.to_string());
    pause(state, "pausing screen audio track", audio_tag, !audio);
  } else {
    PLOXA_DEBUG(kLogTarget, "Sending audio track: {}", audio_tag.to_string());
    // Only forward error correction is set; stereo and bitrate stay at their defaults, as no audio
    // settings are read for the screen.
    ProducerCodecOptions options;
    options.opus_fec = true;
    state.mediasoup_emitter->send_track(
        "sending screen audio track",
        reporting_failure(state, audio_action(audio_tag, std::move(audio), options, false),
                          "Failed to send screen tracks: ", &screen_failed));
  }
  PLOXA_DEBUG(kLogTarget, "sending video track");
  const auto screen = state.publishing.screen_video.make_value();
  auto video = first_of((*stream)->get_video_tracks(), true);
  const auto video_tag = MediaTag::screen_video();
  if (!may_send(state, CanSendPermissionValue::ScreenVideo) || !screen.is_publishing.make_value() ||
      !video) {
    PLOXA_DEBUG(kLogTarget, "Not publishing screen video track: {}", video_tag.to_string());
    // True only if the track is missing or has ended; a live track held back by settings or
    // permissions gives false.
    pause(state, "pausing screen video track", video_tag, !video);
    return;
  }
  PLOXA_DEBUG(kLogTarget, "Sending video track: {}", video_tag.to_string());
  state.mediasoup_emitter->send_track(
      "sending screen video track",
      reporting_failure(
          state, video_action(video_tag, std::move(video), screen.send_settings.make_value()),
          "Failed to send screen tracks: ", &screen_failed));
}

// The name under which a track was registered links it to its settings and also makes its tag.
// Names are looked up in the video settings first, so one found in both maps is sent as video, and
// one found in neither is passed over.
void send_custom_tracks(CallManagerState& state) {
  if (state.inputs.custom_tracks.empty()) {
    PLOXA_DEBUG(kLogTarget, "No custom tracks to send");
    return;
  }
  for (const auto& [name, registered] : state.inputs.custom_tracks) {
    const auto& track = registered.track();
    // A track that is missing or has ended is skipped without a pause, and the others still get
    // their turn.
    if (!track || track->ready_state() != webrtc::TrackState::kLive) continue;
    const auto tag = MediaTag::tag(name);
    if (auto video = state.publishing.custom_video.find(name);
        video != state.publishing.custom_video.end()) {
      const auto settings = video->second.make_value();
      if (!may_send(state, CanSendPermissionValue::CustomVideo) ||
          !settings.is_publishing.make_value()) {
        PLOXA_DEBUG(kLogTarget, "Not publishing custom video track: {}", name);
        // The flag is false because the track was found live above.
        pause(state, "pause custom video track", tag, false);
        continue;
      }
      PLOXA_DEBUG(kLogTarget, "Sending custom video track: {}", name);
      state.mediasoup_emitter->send_track(
          "send custom video track",
          reporting_failure(state, video_action(tag, track, settings.send_settings.make_value()),
                            "Failed to send custom tracks: ", &custom_failed));
    } else if (auto audio = state.publishing.custom_audio.find(name);
               audio != state.publishing.custom_audio.end()) {
      const auto settings = audio->second.make_value();
      if (!may_send(state, CanSendPermissionValue::CustomAudio) ||
          !settings.is_publishing.make_value()) {
        PLOXA_DEBUG(kLogTarget, "Not publishing custom audio track: {}", name);
        pause(state, "pause custom audio track", tag, false);
        continue;
      }
      PLOXA_DEBUG(kLogTarget, "Sending custom audio track: {}", name);
      // The audio level choice comes from the registered track and not from the publishing
      // settings; camera and screen audio pass false.
      state.mediasoup_emitter->send_track(
          "send custom audio track",
          reporting_failure(
              state,
              audio_action(tag, track, audio_codec_options(settings.send_settings.make_value()),
                           registered.ignore_audio_level()),
              "Failed to send custom tracks: ", &custom_failed));
    }
  }
}

// Gives audio first, then video. Either switch is enough to mute: a microphone with publishing on
// but its input disabled counts as muted.
std::pair<bool, bool> get_explicit_mutes(const CallManagerState& state) {
  const auto& inputs = state.inputs.settings.resolved();
  const bool audio_muted = !state.publishing.microphone.make_value().is_publishing.make_value() ||
                           !inputs.microphone.is_enabled;
  const bool video_muted =
      !state.publishing.camera.make_value().is_publishing.make_value() || !inputs.camera.is_enabled;
  return {audio_muted, video_muted};
}

// Describes the camera stream in the local presence by its id and the ids of all its tracks, ended
// ones included. Without a stream the earlier description stays.
void set_local_cam_and_stream_public(CallManagerState& state) {
  const auto& stream = state.inputs.cam_stream;
  if (!stream || !*stream) return;
  core_types::presence::CamInfoDetail detail{(*stream)->id(), {}};
  for (const auto& track : (*stream)->get_tracks()) detail.track_ids.push_back(track->id());
  state.presence.local.cam_info = core_types::presence::CamInfo{std::move(detail), std::nullopt};
  // Before the join the description is only stored; once joined, the whole local presence goes to
  // the SFU.
  if (state.call_state.kind == core_types::CallState::Kind::Joined) {
    state.sfu_emitter->send_signal(Signal{soup::signalling::SigPresence{state.presence.local}},
                                   "set_local_cam_and_stream_public presence update",
                                   state.local_peer_id());
  }
}

// Brings the screen description and both mute states of the local presence in line with the
// present stream. It sends nothing, so telling the others is up to the caller.
void set_screen_stream_public(CallManagerState& state, core_types::presence::MuteReason reason) {
  auto& local = state.presence.local;
  const auto& stream = state.inputs.screen_stream;
  bool audio_public = false;
  bool video_public = false;
  if (stream && *stream) {
    core_types::presence::CamInfoDetail detail{(*stream)->id(), {}};
    for (const auto& track : (*stream)->get_tracks()) detail.track_ids.push_back(track->id());
    local.screen_info = core_types::presence::CamInfo{std::move(detail), std::nullopt};
    // A single audio track makes the audio public, while video also needs publishing to be
    // switched on in the settings.
    audio_public = !(*stream)->get_audio_tracks().empty();
    video_public = !(*stream)->get_video_tracks().empty() &&
                   state.publishing.screen_video.make_value().is_publishing.make_value();
  } else {
    local.screen_info.reset();
  }
  // A public track clears the mute. One that was already muted keeps its first reason: muted for
  // reason A and called with reason B, it stays at A. The given reason is used only on the change
  // from public to muted.
  auto next = [reason](bool is_public, core_types::presence::MuteState current) {
    if (is_public) return core_types::presence::MuteState::empty();
    if (!current.is_empty()) return current;
    return core_types::presence::MuteState::with_reason(reason);
  };
  local.set_screen_audio_state(next(audio_public, local.get_screen_audio_state()));
  local.set_screen_video_state(next(video_public, local.get_screen_video_state()));
}

void recreate_send_transport(CallManagerState& state,
                             CallManagerEventResponder<MediasoupResult> responder) {
  PLOXA_LOG_WITH(common_utils::log::Level::Info, kLogTarget,
                 (std::vector<common_utils::log::Field>{{"SendLog", true}}),
                 "recreating send transport");
  // The producers belong to the transport being replaced, so they are cleared before the new one
  // is asked for. No track is sent from here; the responder gets the outcome of the creation.
  state.mediasoup_emitter->clear_producers("reconnect send: clear producers");
  state.mediasoup_emitter->create_send_transport(std::move(responder));
}

}  // namespace ploxa::call_manager::events::publishing::common
