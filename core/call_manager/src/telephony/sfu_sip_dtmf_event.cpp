/*
 * Passes a DTMF tone received over SIP on to the host under another action name. The body is built
 * in place and, unlike those from session_body, holds no trace id.
 */
#include "ploxa/call_manager/telephony/sfu_sip_dtmf_event.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSipDtmfEvent::on_handle(CallManagerEventSfuSipDtmfEvent event,
                                                CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "SIP DTMF event: {}", event.debug_string());
  // The SFU says "sip-dtmf-event"; the host hears "dtmf-event".
  nlohmann::json body = {{"action", "dtmf-event"},
                         {"sessionId", event.session_id.to_string()},
                         {"tone", event.tone},
                         {"volume", event.volume},
                         {"method", event.method}};
  // The body is moved into the event, so it must be complete by here.
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
