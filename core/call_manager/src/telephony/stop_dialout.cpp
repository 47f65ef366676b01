/*
 * Asks the SFU to end a dial-out session, after the same admin check as the other dial-out
 * commands.
 */
#include "ploxa/call_manager/telephony/stop_dialout.h"

#include "common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

void CallManagerEventStopDialout::on_handle(CallManagerEventStopDialout event,
                                            CallManagerState& state,
                                            CallManagerEventResponder<Output> responder) {
  using common_utils::errors::DialoutError;
  using common_utils::errors::fail;
  if (auto refusal =
          dialout::common::check_admin<DialoutError, api_settings::DialoutPropertiesError>(state)) {
    return std::move(responder).respond(fail(std::move(*refusal)));
  }
  // The answer needs no cases of its own, so the responder goes to the shared generic path and no
  // response event is needed.
  common::send_with_generic_answer<StopDialoutResponse>(
      state, soup::messages::request::StopDialout{event.session_id}, std::move(responder));
}

}  // namespace ploxa::call_manager::events
