/*
 * Asks remote participants to leave by sending each an "eject-please" message through the SFU
 * emitter. Not being joined, or not being a participant admin, fails the whole request before
 * anything is sent. After that each id is judged alone: a refused one is logged and skipped, and
 * the rest still go out.
 */
#include "ploxa/call_manager/participants/eject_remote_participants.h"

#include "common.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

CallManagerEventEjectRemoteParticipants::Output CallManagerEventEjectRemoteParticipants::on_handle(
    CallManagerEventEjectRemoteParticipants event, CallManagerState& state) {
  using common_utils::errors::fail;
  using common_utils::errors::RemoteParticipantsError;
  namespace control = participants::control;
  auto local = control::joined_permissions<RemoteParticipantsError>(state);
  if (!local) return fail(local.error());
  if (!local->is_participant_admin()) return fail(control::not_allowed<RemoteParticipantsError>());
  const bool owner = state.presence.local.owner;
  for (const auto& id : event.ids) {
    // Also while the participant list does not hold the local participant yet.
    auto known = state.participants.participants.find(id);
    const bool is_local =
        id == state.local_peer_id() ||
        (known != state.participants.participants.end() && known->second.info.is_local);
    if (is_local) {
      PLOXA_WARN(kLogTarget,
                 "not allowed to eject local participant (use leave() instead); skipping");
      continue;
    }
    if (known != state.participants.participants.end()) {
      const auto& info = known->second.info;
      // This check needs the other side's permissions, so it applies only to a stored participant
      // that has them; other ids go straight to the send.
      if (info.permissions && !local->can_remote_eject_participant(*info.permissions, owner)) {
        PLOXA_WARN(kLogTarget, "not allowed to eject participant {}; skipping", id.to_string());
        continue;
      }
    }
    // A failed send is logged, not returned, so the handler's result does not show it.
    state.sfu_emitter->send_and_log_failure(
        "send remote ejection messages",
        soup::messages::request::SigMsg::to_participant("eject-please", id.to_string()));
  }
  return Unit{};
}

}  // namespace ploxa::call_manager::events
