// ParticipantRenderer: the registry of the host's renderers of remote participants.
//
// Stand-in for the native layer's registry until it lands: it records which renderer the
// host set for which participant and media tag. The frame callback is opaque here: the
// native layer gives it its type. Loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/participant.h"

namespace ploxa::call_manager {

using RendererCallback = std::shared_ptr<void>;

class ParticipantRenderer {
 public:
  enum class Kind : std::uint8_t { Audio, Video };
  struct Entry {
    std::uint64_t renderer_id = 0;
    std::optional<std::uint32_t> sample_rate;  // audio only
    RendererCallback callback;
  };

  void set_audio_renderer(std::uint64_t renderer_id, const core_types::PeerId& peer_id,
                          const core_types::MediaTag& media_tag, std::uint32_t sample_rate,
                          RendererCallback callback);
  void set_video_renderer(std::uint64_t renderer_id, const core_types::PeerId& peer_id,
                          const core_types::MediaTag& media_tag, RendererCallback callback);
  const Entry* find(Kind kind, const core_types::PeerId& peer_id,
                    const core_types::MediaTag& media_tag) const;
  void clear() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

  // Keeps the update's track under (peer, tag), or forgets the key when it has none.
  void maybe_render_incoming_track(core_types::participant::TrackUpdate update);
  // Drops the participant's renderers and incoming tracks.
  void remove_participant_renderers(const core_types::PeerId& peer_id);
  void remove_all_renderers() { entries_.clear(); }
  core_types::participant::MediaTrackPtr incoming_track(const core_types::PeerId& peer_id,
                                                        const core_types::MediaTag& tag) const;

 private:
  std::map<std::tuple<Kind, core_types::PeerId, core_types::MediaTag>, Entry> entries_;
  std::map<std::pair<core_types::PeerId, core_types::MediaTag>,
           core_types::participant::MediaTrackPtr>
      incoming_;
};

}  // namespace ploxa::call_manager
