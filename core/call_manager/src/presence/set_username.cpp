/*
 * Takes a new name for the local participant and runs it through the shared presence update under
 * the local peer id.
 */
#include "ploxa/call_manager/presence/set_username.h"

#include "ploxa/call_manager/presence/common.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventPresenceSetUsername::on_handle(CallManagerEventPresenceSetUsername event,
                                                    CallManagerState& state) {
  // Stored first, because the call below is handed this very presence.
  state.presence.local.name = std::move(event.username);
  presence::common::on_presence_updated(state, state.local_peer_id(), state.presence.local);
  return {};
}

}  // namespace ploxa::call_manager::events
