/*
 * Finishes a start-dialout command with the SFU's reply: the host hears the new session's id or
 * one of several named refusals. The branches are tried in order, and each path answers the
 * responder once.
 */
#include "ploxa/call_manager/telephony/handle_start_dialout_response.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventHandleStartDialoutResponse::on_handle(
    CallManagerEventHandleStartDialoutResponse event, CallManagerState&) {
  using common_utils::errors::DialoutError;
  using common_utils::errors::fail;
  using Kind = api_settings::DialoutPropertiesError::Kind;
  auto& responder = event.original_responder;
  auto answer = common::read_answer<soup::messages::StartDialoutResponse>(event.response);
  if (!answer) {
    std::move(responder).respond(fail(common::signalling_error<DialoutError>(answer.error())));
    return {};
  }
  PLOXA_DEBUG(kLogTarget, "dialout response: {}", debug_text(*answer));
  // Tested ahead of ok, so a reply with both flags set is still refused as DialoutAlreadyExists.
  // An absent flag counts as false.
  if (answer->is_conflict.value_or(false)) {
    std::move(responder).respond(
        fail(dialout::common::dialout_refused(Kind::DialoutAlreadyExists)));
  } else if (answer->ok) {
    // The id is the command's whole answer, so an ok reply without one is a failure.
    if (answer->session_id) {
      std::move(responder).respond(*answer->session_id);
    } else {
      std::move(responder).respond(fail(dialout::common::dialout_refused(Kind::NoSessionId)));
    }
  } else if (answer->error) {
    // The one refusal here that gives the host the SFU's own text, quoted inside the Message case
    // name.
    PLOXA_ERROR(kLogTarget, "unable to start dialout: {}", *answer->error);
    std::move(responder).respond(
        fail(dialout::common::dialout_refused(Kind::Message, *answer->error)));
  } else {
    PLOXA_ERROR(kLogTarget,
                "unable to start dialout (is dialout enabled? are you a room owner or participant "
                "admin?)");
    std::move(responder).respond(
        fail(dialout::common::dialout_refused(Kind::UnknownCallClientError)));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
