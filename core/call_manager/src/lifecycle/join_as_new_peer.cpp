/*
 * Asks the SFU to let this client join as a new peer, and routes the answer back as an event.
 */
#include "ploxa/call_manager/lifecycle/join_as_new_peer.h"

#include "common/errors.h"
#include "ploxa/call_manager/lifecycle/join_as_new_peer_handle_sfu_response.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

inline constexpr std::string_view kH264Profile = "42e01f";

void CallManagerEventJoinAsNewPeer::on_handle(CallManagerEventJoinAsNewPeer,
                                              CallManagerState& state,
                                              CallManagerEventResponder<Output> responder) {
  // The request needs the authorization held in the room info, so without a room the caller gets
  // an error right away and nothing is sent.
  if (!state.room) {
    std::move(responder).respond(errors::connection_not_in_a_call());
    return;
  }
  SoupRequest request{soup::messages::request::JoinAsNewPeer{std::string(kH264Profile),
                                                             state.room->room_info->sig_authz}};
  // The callback captures no reference to the call state. It owns the responder and posts the
  // answer as an event, whose handler can then work with the state; both are moved out, so it can
  // serve one answer only.
  state.sfu_emitter->send_with_response(
      std::move(request), std::nullopt,
      [helper = state.event_helper, responder = std::move(responder)](SfuResponse answer) mutable {
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventJoinAsNewPeerHandleSfuResponse{std::move(answer),
                                                                   std::move(responder)});
      });
}

}  // namespace ploxa::call_manager::events
