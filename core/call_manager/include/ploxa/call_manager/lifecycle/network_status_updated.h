// Emits "network-connection-status-updated"; stores nothing.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Posted by the callback that ExternalMediasoupEmitter::set_call_manager registers. As nothing is
// stored, a later reader cannot ask the call state for the last status.
struct CallManagerEventNetworkStatusUpdated {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventNetworkStatusUpdated";

  // The handler's parameter has the same name, so inside on_handle the payload is event.event.
  NetworkConnectionStatusUpdatedEvent event;

  static Output on_handle(CallManagerEventNetworkStatusUpdated event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(event)
};

}  // namespace ploxa::call_manager::events
