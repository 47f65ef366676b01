/*
 * Connects incoming media tracks with the host's frame callbacks, keyed by media tag and peer. A
 * renderer and its track may come in either order: each is stored when it arrives, and
 * maybe_render_track builds a sink once both are there. The sinks do the actual rendering, so
 * dropping one ends the delivery for its key. Registering again, a new track or a lost track
 * replaces or drops the sink, while a lost track leaves the registration in place for the next
 * one.
 */
#include "ploxa/call_manager/state/participant_renderer.h"

#include "ploxa/call_manager/actor/responder.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager {

// Rules out the two known video tags instead of listing the audio ones. Camera audio passes here
// and fails renders_video, while a custom tag passes both, as its kind shows only when a renderer
// is created.
bool renders_audio(const core_types::MediaTag& media_tag) {
  return media_tag != core_types::MediaTag::camera_video() &&
         media_tag != core_types::MediaTag::screen_video();
}

bool renders_video(const core_types::MediaTag& media_tag) {
  return media_tag != core_types::MediaTag::camera_audio() &&
         media_tag != core_types::MediaTag::screen_audio();
}

ParticipantRenderer::~ParticipantRenderer() {
  // Goes through remove_where, so the sinks are gone before the callbacks' entries.
  remove_all_renderers();
}

void ParticipantRenderer::set_video_renderer(RendererId renderer_id,
                                             const core_types::PeerId& peer_id,
                                             const core_types::MediaTag& media_tag,
                                             VideoFrameCallback callback) {
  if (!renders_video(media_tag)) {
    PLOXA_ERROR(kLogTarget, "unable to render video from {} for peer {}", media_tag.to_string(),
                peer_id.to_string());
    return;
  }
  PLOXA_DEBUG(kLogTarget, "registering new {} video renderer for peer {}", media_tag.to_string(),
              peer_id.to_string());
  // The empty third field marks the entry as video; maybe_render_track and registration tell the
  // kinds apart by whether the video pointer is set.
  register_entry({media_tag, peer_id},
                 Entry{renderer_id, std::make_shared<VideoFrameCallback>(std::move(callback)), {}});
}

void ParticipantRenderer::set_audio_renderer(RendererId renderer_id,
                                             const core_types::PeerId& peer_id,
                                             const core_types::MediaTag& media_tag,
                                             std::uint32_t sample_rate,
                                             AudioFrameCallback callback) {
  if (!renders_audio(media_tag)) {
    PLOXA_ERROR(kLogTarget, "unable to render audio from {} for peer {}", media_tag.to_string(),
                peer_id.to_string());
    return;
  }
  PLOXA_DEBUG(kLogTarget, "registering new {} audio renderer for peer {}", media_tag.to_string(),
              peer_id.to_string());
  const Key key{media_tag, peer_id};
  // The rate must be stored before register_entry, which may create the audio renderer at once if
  // the track is already here and reads the rate then.
  audio_sample_rates_.insert_or_assign(key, sample_rate);
  register_entry(key,
                 Entry{renderer_id, {}, std::make_shared<AudioFrameCallback>(std::move(callback))});
}

// Reports what is registered, whether or not a track has arrived. The sample rate is filled for
// audio only, so a rate left from an earlier audio renderer under the same key does not show up on
// a video one.
std::optional<ParticipantRenderer::Registration> ParticipantRenderer::registration(
    const core_types::PeerId& peer_id, const core_types::MediaTag& media_tag) const {
  const Key key{media_tag, peer_id};
  auto found = renderers_.find(key);
  if (found == renderers_.end()) return std::nullopt;
  Registration out{found->second.renderer_id, found->second.video != nullptr, std::nullopt};
  if (!out.video) {
    if (auto rate = audio_sample_rates_.find(key); rate != audio_sample_rates_.end()) {
      out.sample_rate = rate->second;
    }
  }
  return out;
}

void ParticipantRenderer::register_entry(const Key& key, Entry entry) {
  sinks_.erase(key);  // the old sink stops before its renderer goes
  renderers_.insert_or_assign(key, std::move(entry));
  // The track may have come before the renderer, in which case rendering starts now; otherwise the
  // entry waits for maybe_render_incoming_track.
  if (auto found = incoming_tracks_.find(key); found != incoming_tracks_.end()) {
    maybe_render_track(key, found->second);
  }
}

void ParticipantRenderer::maybe_render_incoming_track(
    const core_types::MediaTag& media_tag, const core_types::PeerId& peer_id,
    std::optional<webrtc::MediaStreamTrack> track) {
  const Key key{media_tag, peer_id};
  if (track) {
    // Kept even when no renderer is registered, so that one registered later can still pick the
    // track up.
    incoming_tracks_.insert_or_assign(key, *track);
  } else {
    incoming_tracks_.erase(key);
  }
  maybe_render_track(key, track);
}

void ParticipantRenderer::maybe_render_incoming_track(
    const core_types::participant::TrackUpdate& update) {
  // Stays empty when the update has no track, a track of another class or a wrapper without a
  // handle. Each of these then counts as the track being gone and stops the sink.
  std::optional<webrtc::MediaStreamTrack> track;
  if (const auto* received = dynamic_cast<const WebRtcMediaTrack*>(update.track.get())) {
    if (received->track()) track = received->track();
  }
  maybe_render_incoming_track(update.media_tag, update.peer_id, std::move(track));
}

// Returns true only when a new sink is running. False covers three cases: no renderer registered,
// no track, or a renderer that could not be created.
bool ParticipantRenderer::maybe_render_track(const Key& key,
                                             const std::optional<webrtc::MediaStreamTrack>& track) {
  auto renderer = renderers_.find(key);
  if (renderer == renderers_.end()) return false;
  const auto& [media_tag, peer_id] = key;
  if (!track) {
    PLOXA_DEBUG(kLogTarget, "removing webrtc {} renderer for peer {}", media_tag.to_string(),
                peer_id.to_string());
    // Only the sink goes. The entry in renderers_ stays, so the next track for this key is
    // rendered without a new registration.
    sinks_.erase(key);
    return false;
  }
  const RendererId renderer_id = renderer->second.renderer_id;
  Sink sink;
  std::optional<std::string> refused;
  if (auto video = renderer->second.video) {
    PLOXA_DEBUG(kLogTarget, "creating webrtc {} video renderer for peer {}", media_tag.to_string(),
                peer_id.to_string());
    devices::VideoRendererOptions options;
    options.thread_name = "ploxa-" + media_tag.to_string() + "-renderer-" + peer_id.to_string();
    // The closure holds its own shared pointer to the callback and a copy of the id, so a frame
    // being delivered does not depend on the entry in renderers_ still existing.
    auto created = devices::PloxaVideoRenderer::Create(
        *track,
        [video, renderer_id](devices::WebRtcVideoFrame frame) {
          // An empty callback is allowed; its frames are dropped.
          if (*video) (*video)(renderer_id, std::move(frame));
        },
        options);
    if (created.ok()) {
      sink.video = std::move(created).value();
    } else {
      refused = created.error().message;
    }
  } else {
    PLOXA_DEBUG(kLogTarget, "creating webrtc {} audio renderer for peer {}", media_tag.to_string(),
                peer_id.to_string());
    auto audio = renderer->second.audio;
    // Audio entries are made by set_audio_renderer, which stores a rate first, so the 0 below is
    // only a fallback.
    auto rate = audio_sample_rates_.find(key);
    auto created = devices::PloxaAudioRenderer::Create(
        *track, rate == audio_sample_rates_.end() ? 0 : rate->second, 1,
        [audio, renderer_id](webrtc::ScopedRefPtr<devices::PloxaAudioData> chunk) {
          if (*audio) (*audio)(renderer_id, std::move(chunk));
        });
    if (created.ok()) {
      sink.audio = std::move(created).value();
    } else {
      refused = created.error().message;
    }
  }
  if (refused) {
    // A custom tag may name a track of the other kind, or the rate cannot be served.
    PLOXA_ERROR(kLogTarget, "unable to render {} for peer {}: {}", media_tag.to_string(),
                peer_id.to_string(), *refused);
    // Also removes a sink left from an earlier track, which would otherwise go on rendering after
    // its track was replaced.
    sinks_.erase(key);
    return false;
  }
  // When a new track replaces an old one, the old sink runs until this assignment; after
  // register_entry there is none left to replace.
  sinks_.insert_or_assign(key, std::move(sink));
  return true;
}

// Applies one key test to three maps. The sinks go first, for the same reason as in
// register_entry: delivery ends before the registration behind it is dropped.
template <class Pred>
void ParticipantRenderer::remove_where(Pred pred) {
  std::erase_if(sinks_, [&](const auto& entry) { return pred(entry.first); });
  std::erase_if(renderers_, [&](const auto& entry) { return pred(entry.first); });
  std::erase_if(incoming_tracks_, [&](const auto& entry) { return pred(entry.first); });
}

void ParticipantRenderer::remove_participant_renderers(const core_types::PeerId& peer_id) {
  // The peer's stored tracks go too, so a renderer registered for it afterwards waits for a new
  // track.
  remove_where([&](const Key& key) { return key.second == peer_id; });
}

void ParticipantRenderer::remove_all_renderers() {
  remove_where([](const Key&) { return true; });
}

}  // namespace ploxa::call_manager
