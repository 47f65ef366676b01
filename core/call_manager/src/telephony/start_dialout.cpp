/*
 * Starts a dial-out through the SFU. A caller without the right is refused before anything is
 * logged or sent; otherwise the responder travels with the follow-up into the response event,
 * which gives the host a session id or a refusal.
 */
#include "ploxa/call_manager/telephony/start_dialout.h"

#include <chrono>

#include "common.h"
#include "ploxa/call_manager/telephony/handle_start_dialout_response.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventStartDialout::on_handle(CallManagerEventStartDialout event,
                                             CallManagerState& state,
                                             CallManagerEventResponder<Output> responder) {
  using common_utils::errors::DialoutError;
  using common_utils::errors::fail;
  if (auto refusal =
          dialout::common::check_admin<DialoutError, api_settings::DialoutPropertiesError>(state)) {
    return std::move(responder).respond(fail(std::move(*refusal)));
  }
  // The properties' own form masks the phone number, SIP URI, caller id and extension.
  PLOXA_DEBUG(kLogTarget, "request start dialout: {}", event.properties.debug_string());
  // The log line must stay above this call, which moves the properties into the request. The
  // follow-up is given 20 seconds, and its lambda hands the responder over, so it can serve one
  // reply.
  common::send_with_follow_up(
      state, soup::messages::request::StartDialout{true, std::move(event.properties)},
      std::chrono::seconds(20), [responder = std::move(responder)](SfuResponse response) mutable {
        return CallManagerEventHandleStartDialoutResponse{std::move(response),
                                                          std::move(responder)};
      });
}

}  // namespace ploxa::call_manager::events
