/*
 * Builds the call's starting state: call state initialized, only the local peer in the presence
 * data, no participants, and inputs without known devices. It also supplies the event that keeps
 * the queue of pending input updates moving.
 */
#include "ploxa/call_manager/state/state.h"

#include <fmt/format.h>

#include "ploxa/call_manager/input/try_handle_next_pending.h"

namespace ploxa::call_manager {

namespace {

// Passed as a function to CallManagerPendingUpdates, which makes a new event for each update it
// starts. No caller waits for the outcome, hence the ignoring responder.
BoxedLoopAction make_try_handle_next() {
  return wrap_event(events::CallManagerEventTryHandleNextPendingInputUpdate{},
                    CallManagerEventResponder<Unit>::ignore());
}

// No device id is known before the first input update.
api_settings::InputSettingsDefaultDependencies initial_input_dependencies() {
  return {};
}

}  // namespace

CallManagerState::CallManagerState(CallManagerEventHelper helper, ExternalEventEmitter emitter,
                                   std::shared_ptr<ExternalSfuEmitter> sfu,
                                   std::shared_ptr<ExternalMediasoupEmitter> mediasoup,
                                   core_types::PeerId local_peer_id, TrackRepositoryAccess tracks)
    : event_helper(std::move(helper)),
      event_emitter(std::move(emitter)),
      sfu_emitter(std::move(sfu)),
      mediasoup_emitter(std::move(mediasoup)),
      host_media(no_host_media()),
      track_repository(tracks),
      call_state(core_types::CallState::initialized()),
      presence{
          core_types::presence::PresenceData::new_local(local_peer_id), {}, 0, std::nullopt, {}},
      subscriptions{.store = state::SubscriptionStore(std::move(tracks))},
      participants{},
      inputs{api_settings::InputSettingsStore(initial_input_dependencies()),
             std::nullopt,
             std::nullopt,
             {},
             std::make_shared<common_utils::sync::Atomic<std::optional<std::string>>>(),
             CallManagerPendingUpdates(make_try_handle_next)},
      publishing{} {}

}  // namespace ploxa::call_manager
