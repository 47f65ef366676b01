/*
 * Tells the host that a dial-out was answered. The event holds just the session id and, when
 * present, the trace id, so session_body builds the whole body.
 */
#include "ploxa/call_manager/telephony/sfu_dialout_answered.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuDialoutAnswered::on_handle(CallManagerEventSfuDialoutAnswered event,
                                                   CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Dial-out answered: {}", event.debug_string());
  auto body =
      from_sfu::dial::session_body("dialout-answered", event.session_id, event.action_trace_id);
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
