/*
 * Finishes a SIP call transfer with the SFU's reply, answering the responder carried in the event
 * once on each path. A reply that can't be read becomes a signalling error and a refused transfer
 * becomes a properties error.
 */
#include "ploxa/call_manager/telephony/handle_sip_call_transfer_response.h"

#include "common/commands.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventHandleSipCallTransferResponse::on_handle(
    CallManagerEventHandleSipCallTransferResponse event, CallManagerState&) {
  using api_settings::SipPropertiesError;
  using common_utils::errors::fail;
  using common_utils::errors::SipError;
  auto answer = common::read_answer<soup::messages::SipCallTransferResponse>(event.response);
  if (!answer) {
    std::move(event.original_responder)
        .respond(fail(common::signalling_error<SipError>(answer.error())));
    return {};
  }
  PLOXA_DEBUG(kLogTarget, "SIP call transfer response: {}", debug_text(*answer));
  if (answer->ok) {
    std::move(event.original_responder).respond(Unit{});
    return {};
  }
  // The SFU's reason goes to the log alone; the host gets the same UnknownCallClientError with or
  // without it.
  if (answer->error) {
    PLOXA_ERROR(kLogTarget, "unable to transfer SIP call: {}", *answer->error);
  } else {
    PLOXA_ERROR(kLogTarget, "unable to transfer SIP call");
  }
  // The case name is passed by hand, since dialout_refused builds dial-out errors and this answer
  // is a SipError.
  std::move(event.original_responder)
      .respond(fail(common::properties_error<SipError>(
          SipPropertiesError{SipPropertiesError::Kind::UnknownCallClientError},
          "UnknownCallClientError")));
  return {};
}

}  // namespace ploxa::call_manager::events
