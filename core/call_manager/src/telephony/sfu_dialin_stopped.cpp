/*
 * Passes the end of a dial-in session on to the host as one "dialin-stopped" event, after logging
 * it.
 */
#include "ploxa/call_manager/telephony/sfu_dialin_stopped.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuDialinStopped::on_handle(CallManagerEventSfuDialinStopped event,
                                                 CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Dial-in stopped: {}", event.debug_string());
  auto body =
      from_sfu::dial::session_body("dialin-stopped", event.session_id, event.action_trace_id);
  // Absent values leave their keys out. Unlike the connected event, no display name is passed on.
  from_sfu::dial::put_optional(body, "sipFrom", event.sip_from);
  from_sfu::dial::put_optional(body, "sipHeaders", event.sip_headers);
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
