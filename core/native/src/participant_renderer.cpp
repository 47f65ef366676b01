#include "ploxa/native/participant_renderer.h"

#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

VideoFrameCallback make_video_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant,
                                             devices::ColorFormat format) {
  return [delegate, participant_id = participant.to_string(), format](
             RendererId renderer_id, devices::WebRtcVideoFrame frame) {
    if (delegate.on_video_frame == nullptr || frame.get() == nullptr) return;
    auto raw = devices::RawVideoFrame::from_frame(*frame, format);
    if (!raw.ok()) {
      PLOXA_WARN(kLogTarget, "Dropping a video frame that cannot be converted: {}",
                 raw.error().message);
      return;
    }
    const NativeVideoFrame native{raw.value().data(),         raw.value().size(),
                                  raw.value().width(),        raw.value().height(),
                                  raw.value().timestamp_us(), devices::to_string(format)};
    delegate.on_video_frame(delegate.user_data, renderer_id.id, participant_id.c_str(), &native);
  };
}

AudioFrameCallback make_audio_frame_callback(PloxaCallClientDelegate delegate,
                                             const core_types::PeerId& participant) {
  return [delegate, participant_id = participant.to_string()](
             RendererId renderer_id, webrtc::ScopedRefPtr<devices::PloxaAudioData> chunk) {
    if (delegate.on_audio_data == nullptr || chunk.get() == nullptr) return;
    const NativeAudioData native{static_cast<std::int32_t>(chunk->bits_per_sample()),
                                 static_cast<std::int32_t>(chunk->sample_rate()),
                                 chunk->num_channels(), chunk->num_audio_frames(),
                                 reinterpret_cast<const std::int16_t*>(chunk->audio_frames())};
    delegate.on_audio_data(delegate.user_data, renderer_id.id, participant_id.c_str(), &native);
  };
}

bool renders_audio(const core_types::MediaTag& media_tag) {
  return media_tag != core_types::MediaTag::camera_video() &&
         media_tag != core_types::MediaTag::screen_video();
}

bool renders_video(const core_types::MediaTag& media_tag) {
  return media_tag != core_types::MediaTag::camera_audio() &&
         media_tag != core_types::MediaTag::screen_audio();
}

ParticipantRenderer::~ParticipantRenderer() {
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
  audio_sample_rates_.insert_or_assign(key, sample_rate);
  register_entry(key,
                 Entry{renderer_id, {}, std::make_shared<AudioFrameCallback>(std::move(callback))});
}

void ParticipantRenderer::register_entry(const Key& key, Entry entry) {
  sinks_.erase(key);  // the old sink stops before its renderer goes
  renderers_.insert_or_assign(key, std::move(entry));
  if (auto found = incoming_tracks_.find(key); found != incoming_tracks_.end()) {
    maybe_render_track(key, found->second);
  }
}

void ParticipantRenderer::maybe_render_incoming_track(
    const core_types::MediaTag& media_tag, const core_types::PeerId& peer_id,
    std::optional<webrtc::MediaStreamTrack> track) {
  const Key key{media_tag, peer_id};
  if (track) {
    incoming_tracks_.insert_or_assign(key, *track);
  } else {
    incoming_tracks_.erase(key);
  }
  maybe_render_track(key, track);
}

bool ParticipantRenderer::maybe_render_track(const Key& key,
                                             const std::optional<webrtc::MediaStreamTrack>& track) {
  auto renderer = renderers_.find(key);
  if (renderer == renderers_.end()) return false;
  const auto& [media_tag, peer_id] = key;
  if (!track) {
    PLOXA_DEBUG(kLogTarget, "removing webrtc {} renderer for peer {}", media_tag.to_string(),
                peer_id.to_string());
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
    auto created = devices::PloxaVideoRenderer::Create(
        *track,
        [video, renderer_id](devices::WebRtcVideoFrame frame) {
          (*video)(renderer_id, std::move(frame));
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
    auto rate = audio_sample_rates_.find(key);
    auto created = devices::PloxaAudioRenderer::Create(
        *track, rate == audio_sample_rates_.end() ? 0 : rate->second, 1,
        [audio, renderer_id](webrtc::ScopedRefPtr<devices::PloxaAudioData> chunk) {
          (*audio)(renderer_id, std::move(chunk));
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
    sinks_.erase(key);
    return false;
  }
  sinks_.insert_or_assign(key, std::move(sink));
  return true;
}

template <class Pred>
void ParticipantRenderer::remove_where(Pred pred) {
  std::erase_if(sinks_, [&](const auto& entry) { return pred(entry.first); });
  std::erase_if(renderers_, [&](const auto& entry) { return pred(entry.first); });
  std::erase_if(incoming_tracks_, [&](const auto& entry) { return pred(entry.first); });
}

void ParticipantRenderer::remove_participant_renderers(const core_types::PeerId& peer_id) {
  remove_where([&](const Key& key) { return key.second == peer_id; });
}

void ParticipantRenderer::remove_all_renderers() {
  remove_where([](const Key&) { return true; });
}

}  // namespace ploxa::native
