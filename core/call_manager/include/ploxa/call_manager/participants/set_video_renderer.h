// Registers a video renderer for a participant and media tag.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/participant_renderer.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSetParticipantVideoRenderer {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetParticipantVideoRenderer";

  std::uint64_t renderer_id = 0;
  core_types::PeerId peer_id;
  core_types::MediaTag media_tag;
  std::shared_ptr<VideoFrameCallback> callback;  // null renders nothing

  static Output on_handle(CallManagerEventSetParticipantVideoRenderer event,
                          CallManagerState& state);
  // Not the record form: the renderer requests keep the call-style text their readers know.
  std::string debug_string() const {
    return fmt::format(
        "CallManagerEventSetParticipantVideoRenderer(renderer_id={}, peer_id={}, media_tag={})",
        renderer_id, peer_id.to_string(), media_tag.to_string());
  }
};

}  // namespace ploxa::call_manager::events
