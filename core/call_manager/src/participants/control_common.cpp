/*
 * Sends the whole map of updates through the SFU emitter as a single signal, along with the
 * caller's label and the local peer id.
 */
#include "common.h"

#include "ploxa/call_manager/actor/signal.h"

namespace ploxa::call_manager::events::participants::control {

void send_permissions_update(
    CallManagerState& state,
    const std::map<core_types::PeerId, ParticipantPermissionsUpdate>& updates, std::string label) {
  state.sfu_emitter->send_signal(Signal{soup::signalling::SigUpdatePermissions{updates}},
                                 std::move(label), state.local_peer_id());
}

}  // namespace ploxa::call_manager::events::participants::control
