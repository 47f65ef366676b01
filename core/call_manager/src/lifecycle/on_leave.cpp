/*
 * Takes the call state back to where it stands outside a call and has the media session manager
 * tear down. The state is reset in place within the handler, while the inputs update and the
 * teardown finish later and share all_parts, which holds the responder and the result with the new
 * peer id. Each of the two reports just its failures to all_parts. The teardown's result comes
 * back as an event of its own, whose handler answers the second part.
 */
#include "ploxa/call_manager/lifecycle/on_leave.h"

#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/call_manager/lifecycle/on_leave_handle_mediasoupmanager_teardown.h"
#include "ploxa/call_manager/presence/common.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

namespace {

using common_utils::errors::CallError;
using LeaveParts = CallManagerEventResponderAllParts<RefreshPeerIdResult>;

// The stored inputs with camera, microphone and screen video back to their default enabled
// state; their device settings stay.
api_settings::PloxaInputSettingsUpdate inputs_after_leave(
    const api_settings::PloxaInputSettingsUpdate& stored) {
  auto update = stored;
  auto reset_enabled = [](auto& input) {
    auto value = input.make_value();
    value.is_enabled = decltype(value.is_enabled)::reset();
    // A settings entry stored as a reset is swapped for a default-constructed one, so this update
    // does not carry a settings reset along with the enabled one.
    if (value.settings.is_reset()) value.settings = {};
    input = std::move(value);
  };
  reset_enabled(update.camera);
  reset_enabled(update.microphone);
  reset_enabled(update.screen_video);
  return update;
}

}  // namespace

void CallManagerEventOnLeave::on_handle(CallManagerEventOnLeave event, CallManagerState& state,
                                        CallManagerEventResponder<Output> responder) {
  // The same id goes into the result, presence.local and the participants map; the three have to
  // agree.
  const auto new_id = core_types::PeerId::new_random();
  auto all_parts = LeaveParts::create(std::move(responder), RefreshPeerIdResult{new_id});

  // Emptying state.room first means a join response handled after this is refused as not in a
  // call. The invalidator is reached through the value taken out.
  if (auto room = std::exchange(state.room, std::nullopt); room && room->eject_invalidator) {
    room->eject_invalidator->store(1);
  }

  api_settings::InputSettingsDefaultDependencies deps;
  // The inputs are worked out for a call that is leaving, with the leave error as part of that
  // state.
  deps.call_state = core_types::CallState::leaving(event.leave_error);
  input::queue_inputs_update(
      state, inputs_after_leave(state.inputs.settings.user_settings()), std::move(deps), false,
      false,
      CallManagerEventResponder<InputsOutcome>::callback([all_parts](
                                                             Answer<InputsOutcome> answer) mutable {
        if (!answer.ok()) {
          all_parts->respond_err(CallError(CallError::OperationInterrupted{}));
        } else if (!answer.value().ok()) {
          all_parts->respond_err(CallError(CallError::Inputs{std::move(answer).value().error()}));
        }
      }));

  state.participants.renderers.remove_all_renderers();
  // The clearing is handed the emitter, so it comes before the teardown queued at the end.
  state.subscriptions.store.clear(*state.mediasoup_emitter);
  state.subscriptions.recv_transport_ready = false;
  state.presence.max_remote_participants = 0;
  state.presence.meeting_metric_flags = {};
  // The next call's first permissions publish the local tracks again.
  state.presence.local_can_send.reset();

  auto& local = state.presence.local;
  local.screen_info.reset();
  local.set_screen_audio_state(
      core_types::presence::MuteState::with_reason(core_types::presence::MuteReason::UserMuted));
  local.set_screen_video_state(
      core_types::presence::MuteState::with_reason(core_types::presence::MuteReason::UserMuted));
  // Kept for the lookup below: the participants map is still keyed by the id used during the call.
  const auto old_id = local.id;
  local.id = new_id;
  // User id, owner flag and permissions go back to the defaults; fields of presence.local not
  // assigned here keep their values.
  const core_types::presence::PresenceData defaults;
  local.user_id = defaults.user_id;
  local.owner = defaults.owner;
  local.permissions = defaults.permissions;

  auto& all = state.participants.participants;
  auto found = all.find(old_id);
  if (found == all.end()) {
    common_utils::fatal("Should have the local peer id");
  }
  // Moved out ahead of the clear, which would destroy it with the others. It goes back in as the
  // sole entry, under the new id.
  auto local_participant = std::move(found->second);
  local_participant.id = new_id;
  all.clear();
  state.participants.presences.clear();
  all.emplace(new_id, std::move(local_participant));
  // The map and presence.local agree on the new id only from here on, so the presence update
  // cannot come sooner.
  presence::common::on_presence_updated(state, new_id, state.presence.local);

  auto teardown_part = CallManagerEventResponder<Outcome<Unit, CallError>>::callback(
      [all_parts](Answer<Outcome<Unit, CallError>> answer) mutable {
        if (!answer.ok()) {
          all_parts->respond_err(CallError(CallError::OperationInterrupted{}));
        } else if (!answer.value().ok()) {
          all_parts->respond_err(std::move(answer).value().error());
        }
      });
  // The continuation does not touch the state: it posts the result as an event through its own
  // copy of the helper. Nobody waits for that event itself, hence ignore(); the answer travels in
  // part.
  state.mediasoup_emitter->teardown([helper = state.event_helper, part = std::move(teardown_part)](
                                        MediasoupOutcome<Unit> result) mutable {
    helper.post(
        CallManagerEventResponder<Unit>::ignore(),
        CallManagerEventOnLeaveHandleMediasoupManagerTeardown{std::move(result), std::move(part)});
  });
}

}  // namespace ploxa::call_manager::events
