/*
 * Keeps two maps for participants' media: registered renderers by kind, peer and tag, and incoming
 * tracks by peer and tag. They are filled independently, so a renderer can be registered before
 * its track arrives or the other way round. Removing a participant clears the peer from both.
 */
#include "ploxa/call_manager/participant_renderer.h"

#include "ploxa/call_manager/responder.h"

namespace ploxa::call_manager {

void ParticipantRenderer::set_audio_renderer(std::uint64_t renderer_id,
                                             const core_types::PeerId& peer_id,
                                             const core_types::MediaTag& media_tag,
                                             std::uint32_t sample_rate, RendererCallback callback) {
  PLOXA_INFO(kLogTarget, "registering new {} audio renderer for peer {}", media_tag.to_string(),
             peer_id.to_string());
  // A second registration for the same key replaces id, sample rate and callback together.
  entries_.insert_or_assign({Kind::Audio, peer_id, media_tag},
                            Entry{renderer_id, sample_rate, std::move(callback)});
}

void ParticipantRenderer::set_video_renderer(std::uint64_t renderer_id,
                                             const core_types::PeerId& peer_id,
                                             const core_types::MediaTag& media_tag,
                                             RendererCallback callback) {
  PLOXA_INFO(kLogTarget, "registering new {} video renderer for peer {}", media_tag.to_string(),
             peer_id.to_string());
  // Audio and video share the map; the kind in the key keeps them apart for the same peer and tag.
  // Video has no sample rate.
  entries_.insert_or_assign({Kind::Video, peer_id, media_tag},
                            Entry{renderer_id, std::nullopt, std::move(callback)});
}

// The pointer leads into entries_, so use it before the map changes.
const ParticipantRenderer::Entry* ParticipantRenderer::find(
    Kind kind, const core_types::PeerId& peer_id, const core_types::MediaTag& media_tag) const {
  auto it = entries_.find({kind, peer_id, media_tag});
  return it == entries_.end() ? nullptr : &it->second;
}

void ParticipantRenderer::maybe_render_incoming_track(core_types::participant::TrackUpdate update) {
  std::pair key{update.peer_id, update.media_tag};
  // An update without a track means the track is gone. Erasing a key that was never stored does
  // nothing.
  if (update.track) {
    incoming_.insert_or_assign(std::move(key), std::move(update.track));
  } else {
    incoming_.erase(key);
  }
}

void ParticipantRenderer::remove_participant_renderers(const core_types::PeerId& peer_id) {
  std::erase_if(entries_, [&](const auto& entry) { return std::get<1>(entry.first) == peer_id; });
  std::erase_if(incoming_, [&](const auto& entry) { return entry.first.first == peer_id; });
}

core_types::participant::MediaTrackPtr ParticipantRenderer::incoming_track(
    const core_types::PeerId& peer_id, const core_types::MediaTag& tag) const {
  auto it = incoming_.find({peer_id, tag});
  return it == incoming_.end() ? nullptr : it->second;
}

}  // namespace ploxa::call_manager
