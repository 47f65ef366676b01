// Participants from presence: the routines that keep the participant list in step with the
// presences the server relays and with the local track subscriptions, and decide when the
// host hears "participant-joined", "participant-updated" and "participant-left".
//
// Run on the loop thread inside the handlers that call them; none of them fails.
// `create_or_update_participant_from_presence` is declared with the shared routines
// (handler_routines.h).
#pragma once

#include <optional>

#include "ploxa/call_manager/state/state.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_permissions.h"

namespace ploxa::call_manager::events::participants::common {

using core_types::participant::MediaTrackPtr;
using core_types::participant_permissions::ParticipantMediaType;
using core_types::participant_permissions::ParticipantPermissions;

// A received or local track as the participant records hold it.
MediaTrackPtr media_track(const webrtc::MediaStreamTrack& track);

core_types::participant::ParticipantMedia make_participant_media_from_presence(
    SubscriptionState& subscriptions, const core_types::presence::PresenceData& presence,
    bool is_local, const std::optional<ParticipantPermissions>& local_permissions);

core_types::participant::ParticipantMediaInfo make_participant_media_info_from_presence(
    SubscriptionState& subscriptions, const core_types::MediaTag& media_tag,
    ParticipantMediaType kind, const std::optional<std::string>& custom_name,
    const core_types::presence::PresenceData& presence, bool is_local,
    const std::optional<ParticipantPermissions>& local_permissions);

// Emits "participant-updated" when the two differ, the engine's own custom tracks aside.
void maybe_send_participant_updated_event(const ExternalEventEmitter& emitter,
                                          const core_types::participant::Participant& old_one,
                                          core_types::participant::Participant new_one);

void participant_disconnected(CallManagerState& state, const core_types::PeerId& peer_id,
                              core_types::participant::ParticipantLeftReason reason);

void update_participant_from_subscription(const ExternalEventEmitter& emitter,
                                          const core_types::presence::PresenceData& local,
                                          ParticipantState& participants,
                                          core_types::participant::TrackUpdate update);

}  // namespace ploxa::call_manager::events::participants::common
