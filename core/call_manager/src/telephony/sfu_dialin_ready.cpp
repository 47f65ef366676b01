/*
 * Tells the host that dial-in is ready and at which SIP endpoint. The body is built in place
 * because session_body would add a sessionId, and none is reported here.
 */
#include "ploxa/call_manager/telephony/sfu_dialin_ready.h"

#include "dial_common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuDialinReady::on_handle(CallManagerEventSfuDialinReady event,
                                               CallManagerState& state) {
  PLOXA_INFO(kLogTarget, "Dial-in ready: {}", event.debug_string());
  nlohmann::json body = {{"action", "dialin-ready"}, {"sipEndpoint", event.sip_endpoint}};
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
