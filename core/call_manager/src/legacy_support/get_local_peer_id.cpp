/*
 * Answers with the local peer id as the call state reports it, leaving the state unchanged for the
 * caller.
 */
#include "ploxa/call_manager/legacy_support/get_local_peer_id.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

core_types::PeerId CallManagerEventGetLocalPeerId::on_handle(CallManagerEventGetLocalPeerId,
                                                             CallManagerState& state) {
  return state.local_peer_id();
}

}  // namespace ploxa::call_manager::events
