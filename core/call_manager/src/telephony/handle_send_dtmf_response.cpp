/*
 * Finishes a send-DTMF command with the SFU's reply. The responder of the command that asked
 * travels inside the event, and each path here answers it once: with a signalling error, with
 * success or with a refusal.
 */
#include "ploxa/call_manager/telephony/handle_send_dtmf_response.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventHandleDialoutSendDtmfResponse::on_handle(
    CallManagerEventHandleDialoutSendDtmfResponse event, CallManagerState&) {
  using common_utils::errors::DialoutError;
  using common_utils::errors::fail;
  auto answer = common::read_answer<soup::messages::DialoutSendDtmfResponse>(event.response);
  if (!answer) {
    std::move(event.original_responder)
        .respond(fail(common::signalling_error<DialoutError>(answer.error())));
    return {};
  }
  PLOXA_DEBUG(kLogTarget, "Send DTMF response: {}", debug_text(*answer));
  // Success carries no value. The refusal below holds no text either, so the host hears just the
  // case name UnknownCallClientError.
  if (answer->ok) {
    std::move(event.original_responder).respond(Unit{});
  } else {
    PLOXA_ERROR(kLogTarget, "unable to send DTMF");
    std::move(event.original_responder)
        .respond(fail(dialout::common::dialout_refused(
            api_settings::DialoutPropertiesError::Kind::UnknownCallClientError)));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
