/*
 * Removes a custom audio track by name through the routine shared with video, which also takes
 * over the responder and so the answer.
 */
#include "ploxa/call_manager/input/custom_audio_track_remove.h"

#include "custom_track_events.h"

namespace ploxa::call_manager::events {

void CallManagerEventCustomAudioTrackRemove::on_handle(
    CallManagerEventCustomAudioTrackRemove event, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  input::custom_track_remove(state, input::CustomKind::Audio, std::move(event.name),
                             std::move(responder));
}

}  // namespace ploxa::call_manager::events
