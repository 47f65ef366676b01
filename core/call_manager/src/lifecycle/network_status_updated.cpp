/*
 * Passes a network status change on to the host as a network-connection-status-updated message,
 * with the event and the connection in their string forms; nothing in the call state is changed.
 */
#include "ploxa/call_manager/lifecycle/network_status_updated.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventNetworkStatusUpdated::on_handle(CallManagerEventNetworkStatusUpdated event,
                                                     CallManagerState& state) {
  state.event_emitter.emit(Emittable{
      {{"action", "network-connection-status-updated"},
       {"event", core_types::participant::network_event_str(event.event.event)},
       {"connection", core_types::participant::network_connection_str(event.event.connection)}}});
  return {};
}

}  // namespace ploxa::call_manager::events
