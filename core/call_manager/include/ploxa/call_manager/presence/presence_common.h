// What the server's presence pushes share with the closures of producers and consumers: the
// entry of every server presence change, and permissions the server assigns to the local
// participant. Loop thread only.
#pragma once

#include "ploxa/call_manager/presence/common.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events::from_sfu::common {

// Drops changes of the local participant's own presence; decodes a present participant's
// name before applying it.
void update_presence(CallManagerState& state, const core_types::PeerId& peer_id,
                     presence::common::PresenceChange change);
void update_local_participant_permissions(
    CallManagerState& state,
    core_types::participant_permissions::ParticipantPermissions permissions);
// Stores the counts and emits "participant-counts-updated" when they changed.
void store_participant_counts(CallManagerState& state, ParticipantCounts counts);

}  // namespace ploxa::call_manager::events::from_sfu::common
