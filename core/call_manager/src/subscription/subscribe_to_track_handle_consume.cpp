/*
 * Last step of subscribing to one track. It takes the consumer made by mediasoup, resumes or
 * pauses it according to the wanted state, and records it in the subscription store. Afterwards it
 * runs the HEVC handling for that peer and syncs the invalidated subscriptions.
 */
#include "ploxa/call_manager/subscription/subscribe_to_track_handle_consume.h"

#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSubscribeToTrackHandleConsume::on_handle(
    CallManagerEventSubscribeToTrackHandleConsume event, CallManagerState& state) {
  using core_types::participant::PloxaTrackSubscriptionState;
  using core_types::participant::TrackUpdate;
  using core_types::participant::TrackUpdateReasonKind;
  namespace common = subscription::common;

  common::SubscriptionFailureHandler guard(state, {event.peer_id, event.media_tag});
  const std::string tag = event.media_tag.to_string();
  // Named to the guard before the first exit, so that each failure path below knows which consumer
  // is left without a subscription.
  if (event.consumer_id) guard.orphan(*event.consumer_id);
  // Checked before the response, so a lost transport is reported as such even if consuming failed
  // too.
  if (!state.subscriptions.recv_transport_ready) {
    PLOXA_INFO(kLogTarget, "Abandoning subscription to {} as we're no longer connected", tag);
    guard.reason("no longer connected");
    return {};  // the new consumer goes with the event
  }
  if (!event.consume_response.ok()) {
    const auto error = event.consume_response.error().text();
    PLOXA_ERROR(kLogTarget, "Subscription failed during consume(): {}", error);
    guard.reason("could not consume: " + error);
    return {};
  }
  state::ConsumerDetails consumer = std::move(event.consume_response).value();
  // The subscription store registers the received track in the track repository for as long
  // as it holds the consumer.
  const auto wanted = event.effective_settings.state;
  TrackUpdate update{{TrackUpdateReasonKind::Changed, wanted},
                     event.peer_id,
                     event.media_tag,
                     participants::common::media_track(consumer.track)};
  // Any wanted state other than Subscribed leads to a pause, so the consumer is still kept and
  // stored.
  if (wanted == PloxaTrackSubscriptionState::Subscribed) {
    common::resume_consumer(state, std::move(update), consumer.consumer_id);
  } else {
    common::pause_consumer(state, std::move(update), consumer.consumer_id);
  }
  PLOXA_DEBUG(kLogTarget, "created consumer for {}: {}", tag, consumer.consumer_id);
  // Moves the consumer into the store, so every use of its id and track has to come before this
  // call.
  state.subscriptions.store.on_subscription_create_success(
      {event.peer_id, event.media_tag}, event.effective_settings, std::move(consumer));
  common::hevc_handler(state, event.peer_id);
  guard.disarm();
  // Runs after the store knows the new consumer and the guard is disarmed, when this attempt is
  // settled.
  common::sync_invalidated_track_subscriptions(state);
  return {};
}

}  // namespace ploxa::call_manager::events
