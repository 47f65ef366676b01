/*
 * Asks the SFU to transfer a SIP call, provided the local user passes the admin check. The request
 * is sent with a follow-up event that carries the responder, so the caller is answered either at
 * once with a refusal or later, when the SFU's response is handled.
 */
#include "ploxa/call_manager/telephony/call_transfer.h"

#include "common.h"
#include "ploxa/call_manager/telephony/handle_sip_call_transfer_response.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

namespace {

// Where a call is transferred to (a SIP URI or a phone number) stays out of log lines.
std::string debug_properties(const api_settings::PloxaSipCallTransferProperties& p) {
  using common_utils::log::redact_secret;
  // The caller id is redacted too, but the text still shows whether one was given: Some(...) or
  // None. Any new field that identifies a party needs the same treatment.
  return record_debug_text(
      "PloxaSipCallTransferProperties",
      {{"session_id", debug_text(p.session_id)},
       {"to_end_point", redact_secret(p.to_end_point)},
       {"caller_id", p.caller_id ? "Some(" + redact_secret(*p.caller_id) + ")" : "None"}});
}

}  // namespace

void CallManagerEventSipCallTransfer::on_handle(CallManagerEventSipCallTransfer event,
                                                CallManagerState& state,
                                                CallManagerEventResponder<Output> responder) {
  using common_utils::errors::fail;
  using common_utils::errors::SipError;
  // A value here means refusal: the caller gets the error and no request goes to the SFU.
  if (auto refusal =
          dialout::common::check_admin<SipError, api_settings::SipPropertiesError>(state)) {
    return std::move(responder).respond(fail(std::move(*refusal)));
  }
  auto& p = event.properties;
  // Logged before the request is built, because building it moves the strings out of the
  // properties.
  PLOXA_DEBUG(kLogTarget, "request SIP call transfer (SIP refer: {}): {}", event.use_sip_refer,
              debug_properties(p));
  // The responder moves into the callback, so this handler cannot answer after this point.
  common::send_with_follow_up(
      state,
      soup::messages::request::SipCallTransfer{std::move(p.session_id), std::move(p.to_end_point),
                                               std::move(p.caller_id), event.use_sip_refer},
      std::nullopt, [responder = std::move(responder)](SfuResponse response) mutable {
        return CallManagerEventHandleSipCallTransferResponse{std::move(response),
                                                             std::move(responder)};
      });
}

}  // namespace ploxa::call_manager::events
