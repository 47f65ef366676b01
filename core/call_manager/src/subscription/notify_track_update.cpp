/*
 * Applies a track update from a subscription to the participant it belongs to, then starts
 * watching the media flow if the update carried a track.
 */
#include "ploxa/call_manager/subscription/notify_track_update.h"

#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/subscription/check_media_flow.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventNotifyTrackUpdate::on_handle(CallManagerEventNotifyTrackUpdate event,
                                                  CallManagerState& state) {
  // The HEVC copy of a camera reaches the participant as its camera.
  if (!event.update.media_tag.is_null() &&
      event.update.media_tag.text() == api_settings::kAdaptiveHevcTrack) {
    event.update.media_tag = core_types::MediaTag::camera_video();
  }
  // Has to be read before the next call moves the update away; testing the track afterwards would
  // look at a moved-from value.
  const bool with_track = event.update.track != nullptr;
  participants::common::update_participant_from_subscription(
      state.event_emitter, state.presence.local, state.participants, std::move(event.update));
  if (with_track) subscription::watch_media_flow(state);
  return {};
}

}  // namespace ploxa::call_manager::events
