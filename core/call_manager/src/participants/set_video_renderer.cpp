/*
 * Registers a video renderer for one peer and media tag; an event without a callback passes on an
 * empty VideoFrameCallback under the same renderer id.
 */
#include "ploxa/call_manager/participants/set_video_renderer.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetParticipantVideoRenderer::on_handle(
    CallManagerEventSetParticipantVideoRenderer event, CallManagerState& state) {
  state.participants.renderers.set_video_renderer(
      RendererId{event.renderer_id}, event.peer_id, event.media_tag,
      event.callback ? *event.callback : VideoFrameCallback{});
  return {};
}

}  // namespace ploxa::call_manager::events
