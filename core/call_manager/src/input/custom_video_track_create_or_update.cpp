/*
 * Passes a custom video track to the create-or-update routine shared with audio, with the kind
 * fixed to Video. The event offers no audio level choice to pass on, so ignore_audio_level is
 * false.
 */
#include "ploxa/call_manager/input/custom_video_track_create_or_update.h"

#include "custom_track_events.h"

namespace ploxa::call_manager::events {

void CallManagerEventCustomVideoTrackCreateOrUpdate::on_handle(
    CallManagerEventCustomVideoTrackCreateOrUpdate event, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  input::custom_track_create_or_update(state, input::CustomKind::Video, event.action,
                                       std::move(event.name), std::move(event.track), false,
                                       std::move(responder));
}

}  // namespace ploxa::call_manager::events
