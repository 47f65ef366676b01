/*
 * Tells the host that a dial-out is connected, after logging it. As with the answered event,
 * session_body supplies the whole body and no call state is changed.
 */
#include "ploxa/call_manager/telephony/sfu_dialout_connected.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuDialoutConnected::on_handle(CallManagerEventSfuDialoutConnected event,
                                                    CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Dial-out connected: {}", event.debug_string());
  auto body =
      from_sfu::dial::session_body("dialout-connected", event.session_id, event.action_trace_id);
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
