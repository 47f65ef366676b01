/*
 * Records a new proxy URL in the call state and passes it on to the mediasoup emitter.
 */
#include "ploxa/call_manager/connection_settings/set_proxy_url.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetProxyUrl::on_handle(CallManagerEventSetProxyUrl event,
                                            CallManagerState& state) {
  // Copied first, because the next line moves the URL out of the event.
  state.proxy_url = event.proxy_url;
  state.mediasoup_emitter->update_proxy_url("Update proxy url", std::move(event.proxy_url));
  return {};
}

}  // namespace ploxa::call_manager::events
