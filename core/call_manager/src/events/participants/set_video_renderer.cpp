/*
 * Hands a video callback to the renderers kept with the call's participants, filed under a
 * renderer id, a peer id and a media tag.
 */
#include "ploxa/call_manager/events/participants/set_video_renderer.h"

#include "ploxa/call_manager/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetParticipantVideoRenderer::on_handle(
    CallManagerEventSetParticipantVideoRenderer event, CallManagerState& state) {
  state.participants.renderers.set_video_renderer(event.renderer_id, event.peer_id, event.media_tag,
                                                  std::move(event.callback));
  return {};
}

}  // namespace ploxa::call_manager::events
