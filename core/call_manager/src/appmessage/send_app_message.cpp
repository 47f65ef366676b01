/*
 * Sends an application message to one participant or to everyone and answers once the send has
 * succeeded or failed. The responder moves into the send callback, so on_handle itself answers
 * nothing.
 */
#include "ploxa/call_manager/appmessage/send_app_message.h"

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

inline constexpr std::string_view kAppMessageTag = "x-egassem";

void CallManagerEventSendAppMessage::on_handle(CallManagerEventSendAppMessage event,
                                               CallManagerState& state,
                                               CallManagerEventResponder<Output> responder) {
  // Without a participant the target is "*" in place of a peer id.
  std::string to = event.participant ? event.participant->to_string() : std::string("*");
  SoupRequest request{soup::messages::request::SigMsg{std::string(kAppMessageTag), std::move(to),
                                                      std::move(event.message)}};
  // The waiter hears whether the message went out; the server sends no answer of its own.
  state.sfu_emitter->send_and_wait_sent(
      std::move(request), [responder = std::move(responder)](
                              common_utils::errors::Result<void, SignallingError> sent) mutable {
        // Success means sent, not received by the other side.
        if (sent) {
          std::move(responder).respond(Unit{});
        } else {
          using common_utils::errors::AppMessageError;
          // The signalling error is boxed into an AppMessageError, so the caller sees one error
          // type and can still reach the cause.
          std::move(responder).respond(AppMessageError(AppMessageError::Signalling{
              common_utils::errors::BoxedError(SignallingErrorValue(sent.error()))}));
        }
      });
}

}  // namespace ploxa::call_manager::events
