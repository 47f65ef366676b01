/*
 * Passes the end of a dial-out session on to the host as one "dialout-stopped" event, after
 * logging it.
 */
#include "ploxa/call_manager/telephony/sfu_dialout_stopped.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuDialoutStopped::on_handle(CallManagerEventSfuDialoutStopped event,
                                                  CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Dial-out stopped: {}", event.debug_string());
  auto body =
      from_sfu::dial::session_body("dialout-stopped", event.session_id, event.action_trace_id);
  // A stop without a message has no "message" key, unlike a dial-in warning, which has one each
  // time.
  from_sfu::dial::put_optional(body, "message", event.message);
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
