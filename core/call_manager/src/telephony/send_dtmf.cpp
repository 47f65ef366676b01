/*
 * Sends DTMF tones on a dial-out session through the SFU. A caller without the right is answered
 * at once and nothing is sent; otherwise the responder moves into the follow-up, which packs it
 * with the SFU's reply into the event that later answers.
 */
#include "ploxa/call_manager/telephony/send_dtmf.h"

#include "common.h"
#include "ploxa/call_manager/telephony/handle_send_dtmf_response.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventDialoutSendDtmf::on_handle(CallManagerEventDialoutSendDtmf event,
                                                CallManagerState& state,
                                                CallManagerEventResponder<Output> responder) {
  using common_utils::errors::DialoutError;
  using common_utils::errors::fail;
  if (auto refusal =
          dialout::common::check_admin<DialoutError, api_settings::DialoutPropertiesError>(state)) {
    return std::move(responder).respond(fail(std::move(*refusal)));
  }
  auto& p = event.properties;
  // Logged before the request is built, because building it moves session_id and tones out of the
  // properties.
  PLOXA_DEBUG(kLogTarget, "request send DTMF: {}", p.to_json().dump());
  // No duration is given here, where start dialout gives 20 seconds. The lambda is mutable so that
  // it can move its captured responder out, which makes it good for one call.
  common::send_with_follow_up(
      state,
      soup::messages::request::DialoutSendDtmf{std::move(p.session_id), std::move(p.tones),
                                               p.method, p.digit_duration_ms},
      std::nullopt, [responder = std::move(responder)](SfuResponse response) mutable {
        return CallManagerEventHandleDialoutSendDtmfResponse{std::move(response),
                                                             std::move(responder)};
      });
}

}  // namespace ploxa::call_manager::events
