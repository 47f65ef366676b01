// Routines of the call operations that several handlers share, among them handlers that live
// inside their wrappers. The call operations define them beside their own handlers.
#pragma once

#include <string>
#include <vector>

#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

namespace from_sfu::common {
// Closes the consumers the SFU closed.
void close_consumers(CallManagerState& state, const std::vector<std::string>& consumer_ids);
// Record the pushed status and emit "recording-started", "transcription-started" or
// "transcription-updated".
void on_recording_started(CallManagerState& state, api_settings::RecordingStatus status);
void on_transcription_started(CallManagerState& state, api_settings::TranscriptionStatus status);
void on_transcription_updated(CallManagerState& state, api_settings::TranscriptionUpdated update);
}  // namespace from_sfu::common

namespace participants::common {
// Creates or updates the participant and emits the matching participant event.
void create_or_update_participant_from_presence(CallManagerState& state,
                                                core_types::presence::PresenceData presence);
}  // namespace participants::common

namespace publishing::common {
// Clears the producers and recreates the send transport; answers `responder` when done.
void recreate_send_transport(CallManagerState& state,
                             CallManagerEventResponder<MediasoupResult> responder);
}  // namespace publishing::common

namespace subscription::common {
// Clears the subscription store and recreates the receive transport; answers `responder`.
void recreate_recv_transport(CallManagerState& state,
                             CallManagerEventResponder<MediasoupResult> responder);
// Updates the announced tracks and the track subscriptions.
void update_subscriptions_from_partial_tracks(CallManagerState& state, PartialTracks tracks);
}  // namespace subscription::common

}  // namespace ploxa::call_manager::events
