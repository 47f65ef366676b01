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

 private:
  std::map<std::tuple<Kind, core_types::PeerId, core_types::MediaTag>, Entry> entries_;
};

}  // namespace ploxa::call_manager
