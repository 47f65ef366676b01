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

ParticipantRenderer::~ParticipantRenderer() {
  remove_all_renderers();
}

void ParticipantRenderer::set_video_renderer(RendererId renderer_id,
                                             const core_types::PeerId& peer_id,
                                             const core_types::MediaTag& media_tag,
                                             VideoFrameCallback callback) {
  if (media_tag == core_types::MediaTag::camera_audio() ||
      media_tag == core_types::MediaTag::screen_audio()) {
    PLOXA_ERROR(kLogTarget, "unable to render video from {} for peer {}", media_tag.to_string(),
                peer_id.to_string());
    return;
  }
  PLOXA_DEBUG(kLogTarget, "registering new {} video renderer for peer {}", media_tag.to_string(),
              peer_id.to_string());
  const Key key{media_tag, peer_id};
  sinks_.erase(key);  // the old sink stops before its renderer goes
  renderers_.insert_or_assign(
      key, Entry{renderer_id, std::make_shared<VideoFrameCallback>(std::move(callback))});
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
  PLOXA_DEBUG(kLogTarget, "creating webrtc {} video renderer for peer {}", media_tag.to_string(),
              peer_id.to_string());
  const RendererId renderer_id = renderer->second.renderer_id;
  auto callback = renderer->second.callback;
  devices::VideoRendererOptions options;
  options.thread_name = "ploxa-" + media_tag.to_string() + "-renderer-" + peer_id.to_string();
  auto sink = devices::PloxaVideoRenderer::Create(
      *track,
      [callback, renderer_id](devices::WebRtcVideoFrame frame) {
        (*callback)(renderer_id, std::move(frame));
      },
      options);
  if (!sink.ok()) {
    // A custom tag may name an audio track: never attach across kinds.
    PLOXA_ERROR(kLogTarget, "unable to render {} for peer {}: {}", media_tag.to_string(),
                peer_id.to_string(), sink.error().message);
    sinks_.erase(key);
    return false;
  }
  sinks_.insert_or_assign(key, std::move(sink).value());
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
