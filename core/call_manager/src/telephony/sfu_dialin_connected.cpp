/*
 * Passes a dial-in connection on to the host as one "dialin-connected" event, after logging it. No
 * call state is changed.
 */
#include "ploxa/call_manager/telephony/sfu_dialin_connected.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuDialinConnected::on_handle(CallManagerEventSfuDialinConnected event,
                                                   CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Dial-in connected: {}", event.debug_string());
  auto body =
      from_sfu::dial::session_body("dialin-connected", event.session_id, event.action_trace_id);
  // Each of these keys is left out when its value is absent, never sent as null, so the host must
  // test for the key.
  from_sfu::dial::put_optional(body, "displayName", event.display_name);
  from_sfu::dial::put_optional(body, "sipFrom", event.sip_from);
  from_sfu::dial::put_optional(body, "sipHeaders", event.sip_headers);
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
