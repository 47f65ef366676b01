/*
 * Hands a new ICE configuration to the mediasoup emitter, moving it out of the event; this handler
 * keeps no copy in the call state.
 */
#include "ploxa/call_manager/connection_settings/set_ice_config.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetIceConfig::on_handle(CallManagerEventSetIceConfig event,
                                             CallManagerState& state) {
  state.mediasoup_emitter->update_ice_config("Update ice config", std::move(event.ice_config));
  return {};
}

}  // namespace ploxa::call_manager::events
