/*
 * Takes in presence changes, local permissions and participant counts from the SFU and brings them
 * into the call state. Remote presences and local permission changes both end in
 * on_presence_updated, but by separate entry points.
 */
#include "ploxa/call_manager/presence/presence_common.h"

#include "ploxa/call_manager/state/presence.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::from_sfu::common {

void update_presence(CallManagerState& state, const core_types::PeerId& peer_id,
                     presence::common::PresenceChange change) {
  // The server's copy of the local presence never changes the local participant.
  if (peer_id == state.local_peer_id()) return;
  if (auto* present = std::get_if<core_types::presence::PresenceData>(&change)) {
    // Decoded before the presence is passed on, so the participant record is built from the
    // readable name.
    if (present->name) present->name = state::percent_decode_utf8_lossy(*present->name);
    PLOXA_DEBUG(kLogTarget, "Received presence update for remote participant {}, {}",
                peer_id.to_string(), "Present");
  } else {
    PLOXA_DEBUG(kLogTarget, "Received presence update for remote participant {}, {}",
                peer_id.to_string(), "Left");
  }
  presence::common::on_presence_updated(state, peer_id, std::move(change));
}

// The way for new local permissions to reach the participant map, as update_presence returns early
// for the local id.
void update_local_participant_permissions(
    CallManagerState& state,
    core_types::participant_permissions::ParticipantPermissions permissions) {
  state.presence.local.permissions = std::move(permissions);
  // The change holds a copy of the local presence, so state.presence.local stays intact when
  // on_presence_updated moves from its argument.
  presence::common::on_presence_updated(state, state.local_peer_id(), state.presence.local);
}

void store_participant_counts(CallManagerState& state, ParticipantCounts counts) {
  // Equal counts end here, so the host gets no event for a repeat.
  if (counts == state.participant_counts) return;
  state.participant_counts = counts;
  state.event_emitter.emit(Emittable{{{"action", "participant-counts-updated"},
                                      {"present", counts.present},
                                      {"hidden", counts.hidden}}});
}

}  // namespace ploxa::call_manager::events::from_sfu::common
