/*
 * Removes a custom video track by name through the routine shared with audio, which also takes
 * over the responder and so the answer.
 */
#include "ploxa/call_manager/input/custom_video_track_remove.h"

#include "custom_track_events.h"

namespace ploxa::call_manager::events {

void CallManagerEventCustomVideoTrackRemove::on_handle(
    CallManagerEventCustomVideoTrackRemove event, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  input::custom_track_remove(state, input::CustomKind::Video, std::move(event.name),
                             std::move(responder));
}

}  // namespace ploxa::call_manager::events
