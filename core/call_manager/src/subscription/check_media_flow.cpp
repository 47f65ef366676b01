/*
 * Checks the media of remote participants at intervals for as long as one of them holds a track. A
 * one-shot timer posts an event to the call manager; its handler refreshes the track states, tells
 * the host about participants whose refresh returned true, and arms the next timer. The chain ends
 * when no remote track is left or the call is ending.
 */
#include "ploxa/call_manager/subscription/check_media_flow.h"

#include <memory>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/common_utils/timers/task.h"

namespace ploxa::call_manager::events {

namespace {

bool holds_remote_track(const CallManagerState& state) {
  for (const auto& [id, participant] : state.participants.participants) {
    if (id == state.presence.local.id) continue;
    const auto& media = participant.media;
    for (const auto* info :
         {&media.camera, &media.microphone, &media.screen_video, &media.screen_audio}) {
      if (info->track) return true;
    }
    for (const auto* map : {&media.custom_video, &media.custom_audio}) {
      for (const auto& [name, info] : *map) {
        if (info.track) return true;
      }
    }
  }
  return false;
}

}  // namespace

namespace subscription {

void watch_media_flow(CallManagerState& state) {
  if (state.subscriptions.media_flow_watched) return;
  // Without a call manager (a handler run on its own) nothing could be woken.
  if (!state.event_helper.call_manager().lock()) return;
  state.subscriptions.media_flow_watched = true;
  // The manager is a parameter, not a capture: parameters are copied into the coroutine frame,
  // while captures would die with the temporary lambda.
  common_utils::timers::platform_independent_spawn(
      [](std::weak_ptr<CallManager> manager) -> boost::asio::awaitable<void> {
        co_await common_utils::timers::sleep(kMediaFlowCheckPeriod);
        if (auto strong = manager.lock()) strong->post(CallManagerEventCheckMediaFlow{});
      }(state.event_helper.call_manager()));
}

}  // namespace subscription

Unit CallManagerEventCheckMediaFlow::on_handle(CallManagerEventCheckMediaFlow,
                                               CallManagerState& state) {
  // Cleared first, because watch_media_flow below returns at once while the flag is set.
  state.subscriptions.media_flow_watched = false;
  for (auto& [id, participant] : state.participants.participants) {
    if (id == state.presence.local.id) continue;
    if (!participant.media.refresh_track_states()) continue;
    host_events::participant_updated(state.event_emitter, participant);
  }
  if (holds_remote_track(state) && !state.call_ending->load()) {
    subscription::watch_media_flow(state);
  }
  return {};
}

}  // namespace ploxa::call_manager::events
