/*
 * Registers an audio renderer for one peer and media tag; an event without a callback passes on an
 * empty AudioFrameCallback under the same renderer id.
 */
#include "ploxa/call_manager/participants/set_audio_renderer.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetParticipantAudioRenderer::on_handle(
    CallManagerEventSetParticipantAudioRenderer event, CallManagerState& state) {
  state.participants.renderers.set_audio_renderer(
      RendererId{event.renderer_id}, event.peer_id, event.media_tag, event.sample_rate,
      event.callback ? *event.callback : AudioFrameCallback{});
  return {};
}

}  // namespace ploxa::call_manager::events
