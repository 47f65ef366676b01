/*
 * Returns the local peer id together with the whole participant map, so the caller can pick out
 * the local entry.
 */
#include "ploxa/call_manager/participants/participants.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

core_types::participant::CallParticipants CallManagerEventGetterParticipants::on_handle(
    CallManagerEventGetterParticipants, CallManagerState& state) {
  return {state.local_peer_id(), state.participants.participants};
}

}  // namespace ploxa::call_manager::events
