/*
 * Passes a custom audio track to the create-or-update routine shared with video, with the kind
 * fixed to Audio and the event's own ignore_audio_level. The responder goes along, so that routine
 * sees to the answer.
 */
#include "ploxa/call_manager/input/custom_audio_track_create_or_update.h"

#include "custom_track_events.h"

namespace ploxa::call_manager::events {

void CallManagerEventCustomAudioTrackCreateOrUpdate::on_handle(
    CallManagerEventCustomAudioTrackCreateOrUpdate event, CallManagerState& state,
    CallManagerEventResponder<Output> responder) {
  input::custom_track_create_or_update(state, input::CustomKind::Audio, event.action,
                                       std::move(event.name), std::move(event.track),
                                       event.ignore_audio_level, std::move(responder));
}

}  // namespace ploxa::call_manager::events
