/*
 * Applies a batch of changes to remote participants: permission edits and requests to switch
 * inputs on or off. The caller must be joined and a participant admin, or the whole batch fails.
 * The loop only collects what is allowed; afterwards the permission edits go out as one signal,
 * followed by one message per input request. Disallowed items are dropped with a warning and do
 * not fail the call.
 */
#include "ploxa/call_manager/participants/update_remote_participants.h"

#include "common.h"
#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events {

namespace {

using core_types::PeerId;
using participants::control::ParticipantPermissionsUpdate;

// The requests the inputs entry asks of the participant, in the order they are sent.
std::vector<std::string> input_requests(const remote_participant::RemoteInputsEnabledUpdate& in) {
  // An unset field asks for nothing. With camera true, microphone unset and screen_share false,
  // the result is "unmute-video-please" followed by "stop-screenshare-please".
  std::vector<std::string> tags;
  if (in.camera) tags.emplace_back(*in.camera ? "unmute-video-please" : "mute-video-please");
  if (in.microphone)
    tags.emplace_back(*in.microphone ? "unmute-audio-please" : "mute-audio-please");
  if (in.screen_share && !*in.screen_share) tags.emplace_back("stop-screenshare-please");
  return tags;
}

// Drops what the local participant may not ask of another; warns for each.
void drop_disallowed_inputs(remote_participant::RemoteInputsEnabledUpdate& inputs, bool owner) {
  // Only an owner may ask for a camera or microphone to be switched on. A value of false passes
  // for any admin, since value_or(false) reads it the same as an unset field.
  if (inputs.camera.value_or(false) && !owner) {
    PLOXA_WARN(kLogTarget, "not allowed to unmute remote participant's camera; skipping");
    inputs.camera.reset();
  }
  if (inputs.microphone.value_or(false) && !owner) {
    PLOXA_WARN(kLogTarget, "not allowed to unmute remote participant's microphone; skipping");
    inputs.microphone.reset();
  }
  // Refused for owners too; only a request to stop the screen share can stay.
  if (inputs.screen_share.value_or(false)) {
    PLOXA_WARN(kLogTarget, "enabling remote participant's screen share is unsupported; skipping");
    inputs.screen_share.reset();
  }
}

}  // namespace

CallManagerEventUpdateRemoteParticipants::Output
CallManagerEventUpdateRemoteParticipants::on_handle(CallManagerEventUpdateRemoteParticipants event,
                                                    CallManagerState& state) {
  using common_utils::errors::fail;
  using common_utils::errors::RemoteParticipantsError;
  namespace control = participants::control;
  auto local = control::joined_permissions<RemoteParticipantsError>(state);
  if (!local) return fail(local.error());
  if (!local->is_participant_admin()) return fail(control::not_allowed<RemoteParticipantsError>());
  const bool owner = state.presence.local.owner;
  // The local participant is taken out without a warning, so an entry for it has no effect here.
  event.updates_by_id.erase(state.local_peer_id());

  std::map<PeerId, ParticipantPermissionsUpdate> permission_updates;
  std::vector<std::pair<PeerId, std::string>> requests;
  for (auto& [id, update] : event.updates_by_id) {
    if (update.permissions) {
      auto known = state.participants.participants.find(id);
      if (known == state.participants.participants.end()) {
        // Without a stored participant there are no permissions to compare with, so the update is
        // passed on for the server to handle.
        permission_updates.emplace(id, *update.permissions);
      } else if (const auto& theirs = known->second.info.permissions) {
        // Arguments two and three are the target's owner flag and the local one; false marks the
        // target as someone else.
        if (local->can_edit_permissions(*theirs, known->second.info.is_owner, owner, false,
                                        *update.permissions)) {
          permission_updates.emplace(id, *update.permissions);
        } else {
          PLOXA_WARN(kLogTarget,
                     "not allowed to apply requested updates to participant {}'s permissions; "
                     "skipping",
                     id.to_string());
        }
      }
    }
    if (update.inputs_enabled) {
      // Must run before input_requests, which turns whatever is still set into messages without
      // checking ownership.
      drop_disallowed_inputs(*update.inputs_enabled, owner);
      for (auto& tag : input_requests(*update.inputs_enabled)) requests.emplace_back(id, tag);
    }
  }
  // An empty map sends no signal, for example when the batch holds only input changes.
  if (!permission_updates.empty()) {
    control::send_permissions_update(state, permission_updates, "participant permissions updates");
  }
  for (auto& [id, tag] : requests) {
    state.sfu_emitter->send_and_log_failure(
        "send remote inputs enabled messages",
        soup::messages::request::SigMsg::to_participant(std::move(tag), id.to_string()));
  }
  return Unit{};
}

}  // namespace ploxa::call_manager::events
