/*
 * Passes a dial-in warning on to the host, logged at warning level where the other dial events use
 * info.
 */
#include "ploxa/call_manager/telephony/sfu_dialin_warning.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuDialinWarning::on_handle(CallManagerEventSfuDialinWarning event,
                                                 CallManagerState& state) {
  PLOXA_WARN(kLogTarget, "Dial-in warning: {}", event.debug_string());
  auto body =
      from_sfu::dial::session_body("dialin-warning", event.session_id, event.action_trace_id);
  // Set without a check, so the key is there in each warning event.
  body["message"] = event.message;
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
