/*
 * Keeps the consumers of remote tracks in line with the subscription settings. Published tracks
 * become stored subscriptions with a desired state and layer, and a loop then takes them one by
 * one to create, update or close the consumer. The work is asynchronous: callbacks post events to
 * the call manager instead of touching the state. The store is shared by these steps, and its
 * needs_sync, sync_in_flight, failures and retry_at fields decide what the loop may take. Nothing
 * is synced until recv_transport_ready is set.
 */
#include "ploxa/call_manager/subscription/common.h"

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/common/generic_sfu_response_logger.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/subscription/notify_track_update.h"
#include "ploxa/call_manager/subscription/retry_subscriptions.h"
#include "ploxa/call_manager/subscription/subscribe_to_track.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events::subscription::common {

namespace {

using common_utils::log::Field;
using common_utils::log::Level;
using core_types::participant::PloxaTrackSubscriptionState;
using core_types::participant::TrackSubscriptionKey;
using core_types::participant::TrackUpdate;
using core_types::participant::TrackUpdateReason;
using core_types::participant::TrackUpdateReasonKind;
using core_types::participant_permissions::ParticipantMediaType;

std::vector<Field> peer_field(const PeerId& peer) {
  return {Field{"PeerId", peer.to_string()}};
}

bool is_hevc(const MediaTag& tag) {
  return !tag.is_null() && tag.text() == api_settings::kAdaptiveHevcTrack;
}

// Low gives layer 0 and Medium gives 1; whatever else the setting holds falls to the default, 2.
std::uint8_t layer_of(api_settings::VideoQualitySetting quality) {
  switch (quality) {
    case api_settings::VideoQualitySetting::Low:
      return 0;
    case api_settings::VideoQualitySetting::Medium:
      return 1;
    default:
      return 2;
  }
}

template <class Track>
PloxaTrackSubscriptionState state_of(const api_settings::TOrDefault<Track>& track) {
  return track.make_value().subscription_state.make_value();
}
template <class Track>
std::uint8_t video_layer_of(const api_settings::TOrDefault<Track>& track) {
  return layer_of(track.make_value().receive_settings.make_value().max_quality.make_value());
}

// The subscription state the settings give the tag; none for an unknown custom tag.
std::optional<PloxaTrackSubscriptionState> wanted_state(
    const api_settings::SubscriptionMediaSettings& media, const MediaTag& tag) {
  if (tag == MediaTag::camera_video()) return state_of(media.camera);
  if (tag == MediaTag::camera_audio()) return state_of(media.microphone);
  if (tag == MediaTag::screen_video()) return state_of(media.screen_video);
  if (tag == MediaTag::screen_audio()) return state_of(media.screen_audio);
  // Custom video is searched before custom audio, so a name present in both takes its state from
  // the video entry. get_effective_receive_settings and can_receive keep the same order, and the
  // three must agree.
  if (auto v = media.custom_video.find(tag.text()); v != media.custom_video.end())
    return state_of(v->second);
  if (auto a = media.custom_audio.find(tag.text()); a != media.custom_audio.end())
    return state_of(a->second);
  return std::nullopt;
}

// Looks at the settings, not at permissions, which can_receive checks separately. An unknown peer,
// a null tag and a custom tag without settings are refused. A state other than Unsubscribed is
// accepted, so a track that should be paused still gets a consumer.
bool should_subscribe(const CallManagerState& state, const PeerId& peer, const MediaTag& tag) {
  if (!state.participants.participants.contains(peer)) {
    PLOXA_DEBUG(kLogTarget, "not subscribing to {} because of unknown peer {}", tag.to_string(),
                peer.to_string());
    return false;
  }
  const auto& settings = state.subscriptions.settings;
  if (tag.is_null()) {
    PLOXA_ERROR(kLogTarget, "Received a null media tag from the server, will not subscribe");
    return false;
  }
  auto wanted = wanted_state(settings.resolve_settings_for(peer), tag);
  if (!wanted) {
    PLOXA_DEBUG(kLogTarget, "ignoring unsupported media type for peer: {}", peer.to_string());
    return false;
  }
  return *wanted != PloxaTrackSubscriptionState::Unsubscribed;
}

// Asks the permissions of the local participant, not those of the peer that publishes the track.
// If the local entry or its permissions are not there yet, the answer is no.
bool can_receive(const CallManagerState& state, const PeerId& peer, const MediaTag& tag) {
  const auto& all = state.participants.participants;
  auto local = all.find(state.local_peer_id());
  if (local == all.end() || !local->second.info.permissions) return false;
  std::optional<std::string> custom_name;
  // Left without a value here because each branch below either sets it or returns.
  ParticipantMediaType kind;
  if (tag == MediaTag::camera_video()) {
    kind = ParticipantMediaType::Camera;
  } else if (tag == MediaTag::camera_audio()) {
    kind = ParticipantMediaType::Microphone;
  } else if (tag == MediaTag::screen_video()) {
    kind = ParticipantMediaType::ScreenVideo;
  } else if (tag == MediaTag::screen_audio()) {
    kind = ParticipantMediaType::ScreenAudio;
  } else {
    const auto media = state.subscriptions.settings.resolve_settings_for(peer);
    custom_name = tag.text();
    if (media.custom_video.contains(tag.text())) {
      kind = ParticipantMediaType::CustomVideo;
    } else if (media.custom_audio.contains(tag.text())) {
      kind = ParticipantMediaType::CustomAudio;
    } else {
      PLOXA_ERROR(kLogTarget,
                  "Received a custom media tag not corresponding to something we're subscribd "
                  "to; assuming we cannot receive the track");
      return false;
    }
  }
  // A peer that is not in the list is still checked, only without a user id.
  auto remote = all.find(peer);
  std::optional<std::string> user_id =
      remote == all.end() ? std::nullopt : remote->second.info.user_id;
  return local->second.info.permissions->can_receive_media(kind, custom_name, peer, user_id);
}

// Callbacks use this with a copied helper, so they need no reference to the call state, which they
// could otherwise touch outside an event handler.
void post_track_update(const CallManagerEventHelper& helper, TrackUpdate update) {
  helper.post(CallManagerEventResponder<Unit>::ignore(),
              CallManagerEventNotifyTrackUpdate{std::move(update)});
}

TrackUpdate changed(const PeerId& peer, const MediaTag& tag, const webrtc::MediaStreamTrack& track,
                    PloxaTrackSubscriptionState to) {
  return {
      {TrackUpdateReasonKind::Changed, to}, peer, tag, participants::common::media_track(track)};
}

// One pass of the synchronisation loop; false when nothing more can start now.
bool sync_one(CallManagerState& state);

}  // namespace

std::string_view reason_text(SubscriptionUpdateReason reason) {
  switch (reason) {
    case SubscriptionUpdateReason::SubscriptionStateChanged:
      return "subscription state changed";
    case SubscriptionUpdateReason::SubscriptionProfileChanged:
      return "subscription profile changed";
    case SubscriptionUpdateReason::NewParticipant:
      return "new participant";
    case SubscriptionUpdateReason::Reconnection:
      return "reconnection";
    case SubscriptionUpdateReason::SoupMsg:
      return "soup msg";
    case SubscriptionUpdateReason::InitialConnection:
      return "initial_connection";
    case SubscriptionUpdateReason::CanReceivePermissionChanged:
      return "can_receive permission changed";
  }
  // Reached only for a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new enumerator lacks a text.
  return "";
}

// Resolves the wanted state and layer of one track. Audio gets no layer, which makes sync_one skip
// the layer request for it. For example, a camera with Medium quality gives layer 1, while a
// microphone gives none.
state::EffectiveReceiveSettings get_effective_receive_settings(
    const PeerId& peer_id, const MediaTag& media_tag,
    const api_settings::SubscriptionSettingsStore& settings) {
  const auto media = settings.resolve_settings_for(peer_id);
  if (media_tag == MediaTag::camera_video())
    return {state_of(media.camera), video_layer_of(media.camera)};
  if (media_tag == MediaTag::screen_video())
    return {state_of(media.screen_video), video_layer_of(media.screen_video)};
  if (media_tag == MediaTag::camera_audio()) return {state_of(media.microphone), std::nullopt};
  if (media_tag == MediaTag::screen_audio()) return {state_of(media.screen_audio), std::nullopt};
  if (auto v = media.custom_video.find(media_tag.text()); v != media.custom_video.end())
    return {state_of(v->second), video_layer_of(v->second)};
  if (auto a = media.custom_audio.find(media_tag.text()); a != media.custom_audio.end())
    return {state_of(a->second), std::nullopt};
  // A tag that the settings do not know counts as unwanted, the same outcome that should_subscribe
  // reaches for it.
  return {PloxaTrackSubscriptionState::Unsubscribed, std::nullopt};
}

namespace {

// The desired form of one published track of a remote participant.
void update_track_subscription(CallManagerState& state, const PeerId& peer, const MediaTag& tag) {
  auto& store = state.subscriptions.store;
  const TrackSubscriptionKey key{peer, tag};
  // An unwanted track is only marked here. Removing the subscription and closing its consumer is
  // left to sync_one, and a track without a subscription needs nothing.
  if (!should_subscribe(state, peer, tag)) {
    if (auto* existing = store.get_subscription_mut(key))
      existing->set_desired_state(PloxaTrackSubscriptionState::Unsubscribed);
    return;
  }
  if (!can_receive(state, peer, tag)) return;
  const auto desired = get_effective_receive_settings(peer, tag, state.subscriptions.settings);
  if (auto* existing = store.get_subscription_mut(key)) {
    existing->set_desired_settings(desired);
    return;
  }
  PLOXA_DEBUG(kLogTarget, "Creating new subscription for {}/{} with effective settings: {}",
              peer.to_string(), tag.to_string(), desired.debug_string());
  // A new subscription has no consumer yet, so sync_one takes it as one to create once a slot is
  // free.
  state::PloxaTrackSubscription subscription;
  subscription.media_tag = tag;
  subscription.peer_id = peer;
  subscription.desired = desired;
  subscription.needs_sync = true;
  store.add_subscription_for_track(key, std::move(subscription));
}

}  // namespace

// Recomputes the desired settings for the published remote tracks, then starts whatever work
// follows from them. The reason is used only in the log and does not change what is done.
void update_track_subscriptions(CallManagerState& state, SubscriptionUpdateReason reason) {
  PLOXA_DEBUG(kLogTarget, "Updating track subscriptions: {}", reason_text(reason));
  // The loop below visits only tracks that are still published, so subscriptions whose track has
  // gone have to be dealt with here.
  state.subscriptions.store.process_removed_tracks(state.subscriptions.partial_tracks);
  for (const auto& [peer, tags] : state.subscriptions.partial_tracks) {
    // The local peer's own tracks are not received back from the SFU.
    if (peer == state.local_peer_id()) continue;
    for (const auto& tag : tags) update_track_subscription(state, peer, tag);
  }
  sync_invalidated_track_subscriptions(state);
}

void update_new_participant_track_subscriptions(CallManagerState& state, const PeerId& peer) {
  PLOXA_DEBUG(kLogTarget, "Updating track subscriptions: {}",
              reason_text(SubscriptionUpdateReason::NewParticipant));
  const auto& published = state.subscriptions.partial_tracks;
  const auto tags = published.find(peer);
  // A peer that has published nothing returns here without a sync, as no subscription has changed.
  if (tags == published.end() || peer == state.local_peer_id()) return;
  for (const auto& tag : tags->second) update_track_subscription(state, peer, tag);
  sync_invalidated_track_subscriptions(state);
}

// Repeats sync_one until it can start nothing more. The loop ends because each pass removes the
// entry it took, leaves it in flight, or clears its needs_sync mark while it has a consumer, so
// the same entry does not match again.
void sync_invalidated_track_subscriptions(CallManagerState& state) {
  // Nothing is lost by returning: the desired settings stay in the store and are picked up by a
  // later call, once the transport is ready.
  if (!state.subscriptions.recv_transport_ready) {
    PLOXA_INFO(kLogTarget, "Not syncing subscriptions yet as we're not ready to subscribe");
    return;
  }
  PLOXA_INFO(kLogTarget, "Syncing updated track subscriptions");
  while (sync_one(state)) {
  }
}

namespace {

// Takes one subscription and starts the one step it needs. Unsubscribing is tested first, then a
// missing consumer, and what remains is an update of an existing consumer. It returns true once a
// step has started, without waiting for its result.
bool sync_one(CallManagerState& state) {
  auto& store = state.subscriptions.store;
  const auto& all = store.by_key();
  const bool any_consumer = std::any_of(
      all.begin(), all.end(), [](const auto& e) { return e.second.consumer.has_value(); });
  // Only news while there is something to subscribe to.
  if (!all.empty() && !any_consumer) {
    PLOXA_INFO(kLogTarget,
               "No successful subscriptions yet -- only performing 1 concurrent operation");
  }
  const auto in_flight =
      std::count_if(all.begin(), all.end(), [](const auto& e) { return e.second.sync_in_flight; });
  // The limit is tested before an entry is chosen, so it holds back updates and unsubscriptions
  // too, not just new consumers.
  if (static_cast<std::size_t>(in_flight) >= kMaxInFlight) {
    PLOXA_INFO(kLogTarget, "The maximum number of subscriptions ({}) are already in progress",
               kMaxInFlight);
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  // An entry qualifies if it lacks a consumer or is marked, and is not in flight. The failure
  // limit and the retry time apply only to tracks still wanted: one that has used up its attempts
  // is passed over, but can still be removed when its desired state turns to Unsubscribed.
  auto picked = std::find_if(all.begin(), all.end(), [now](const auto& e) {
    const auto& s = e.second;
    const bool leaving = s.desired.state == PloxaTrackSubscriptionState::Unsubscribed;
    return (!s.consumer || s.needs_sync) && !s.sync_in_flight &&
           (leaving || (s.failures < kMaxFailedAttempts && (!s.retry_at || *s.retry_at <= now)));
  });
  if (picked == all.end()) {
    PLOXA_INFO(kLogTarget, "No updated subscriptions to process");
    return false;
  }
  // This is a copy because remove_subscription below erases the entry that picked points to, while
  // the key is still needed afterwards.
  const TrackSubscriptionKey key = picked->first;
  auto* subscription = store.get_subscription_mut(key);
  // The mark is cleared before the step starts, so one that is set again while the step is in
  // flight survives for a later pass.
  subscription->needs_sync = false;
  subscription->sync_in_flight = true;
  // The failure count covers earlier attempts, so with 2 failures this one is logged as attempt 3.
  PLOXA_LOG_WITH(Level::Info, kLogTarget, peer_field(key.peer_id),
                 "Processing updated subscription for {} (attempt {})", key.media_tag.to_string(),
                 subscription->failures + 1);

  if (subscription->desired.state == PloxaTrackSubscriptionState::Unsubscribed) {
    PLOXA_INFO(kLogTarget, "Unsubscribing from {}", key.media_tag.to_string());
    // The record is taken out of the store first and keeps the consumer id for the close request.
    // If no consumer had been made yet, there is nothing to close and no update is posted.
    auto removed = store.remove_subscription(key);
    if (removed && removed->consumer) {
      close_consumer(state, key.peer_id, key.media_tag, removed->consumer->consumer_id(), false);
    }
    // Runs after the removal because it reads the store again: when the H.265 entry is the one
    // that went, the H.264 camera can now be resumed.
    hevc_handler(state, key.peer_id);
    return true;
  }
  if (!subscription->consumer) {
    PLOXA_INFO(kLogTarget, "Creating consumer for {}", key.media_tag.to_string());
    // A consumer needs the receive capabilities, which arrive in a callback. The callback posts
    // the subscribe event with a copy of the settings desired at this moment, and the subscription
    // stays in flight meanwhile, so no second attempt starts for it.
    state.mediasoup_emitter->rtp_capabilities(
        [helper = state.event_helper, key, desired = subscription->desired](
            MediasoupOutcome<mediasoupclient::RtpCapabilities> capabilities) mutable {
          helper.post(CallManagerEventResponder<Unit>::ignore(),
                      CallManagerEventSubscribeToTrack{key.peer_id, key.media_tag, desired,
                                                       std::move(capabilities)});
        });
    return true;
  }
  PLOXA_INFO(kLogTarget, "Updating existing consumer for {}", key.media_tag.to_string());
  const auto desired = subscription->desired;
  const auto& actual = subscription->actual;
  const std::string consumer_id = subscription->consumer->consumer_id();
  // An empty actual means that nothing has been applied so far, so the wanted values are sent
  // whatever they are. With actual layer 0 and desired layer 2, a request for 2 goes out; audio
  // has no desired layer and sends none.
  if (desired.layer && (!actual || actual->layer != desired.layer)) {
    set_consumer_layers(state, consumer_id, *desired.layer);
  }
  if (!actual || actual->state != desired.state) {
    auto update =
        changed(key.peer_id, key.media_tag, subscription->consumer->track(), desired.state);
    // Unsubscribed was handled further up, so a state other than Subscribed means a pause here.
    if (desired.state == PloxaTrackSubscriptionState::Subscribed) {
      resume_consumer(state, std::move(update), consumer_id);
    } else {
      pause_consumer(state, std::move(update), consumer_id);
    }
  }
  // The desired settings are recorded as applied at once, before the replies to the requests above
  // arrive. A pause or resume that fails later is logged and does not undo this record.
  store.on_subscription_sync_success(key, desired);
  hevc_handler(state, key.peer_id);
  return true;
}

void log_toggle_failure(bool resume, const MediasoupManagerError& error) {
  if (resume) {
    PLOXA_ERROR(kLogTarget, "Failed to resume consumer: {}", error.text());
  } else {
    PLOXA_ERROR(kLogTarget, "Failed to pause consumer: {}", error.text());
  }
}

// Posts the prepared update after a pause or resume, whatever its result.
MediasoupContinuation<bool> after_pause_or_resume(const CallManagerState& state, TrackUpdate update,
                                                  bool resume) {
  // The lambda is mutable because it moves the update out, so it can serve one call only.
  return [helper = state.event_helper, update = std::move(update),
          resume](MediasoupOutcome<bool> outcome) mutable {
    if (!outcome) log_toggle_failure(resume, outcome.error());
    post_track_update(helper, std::move(update));
  };
}

// The codec switch reports only a consumer whose paused state did change: the H.264 camera
// paused beside an H.265 one, or resumed once that is gone.
MediasoupContinuation<bool> after_codec_switch(const CallManagerState& state, const PeerId& peer_id,
                                               TrackUpdate update, bool resume) {
  return [helper = state.event_helper, peer_id, update = std::move(update),
          resume](MediasoupOutcome<bool> outcome) mutable {
    if (!outcome) {
      log_toggle_failure(resume, outcome.error());
      return;
    }
    // hevc_handler runs after each update or unsubscription in sync_one, so it often asks for a
    // state the consumer already has. A false result ends here, which spares the host repeated
    // updates.
    if (!outcome.value()) return;
    if (resume) {
      PLOXA_DEBUG(kLogTarget, "peer {} has a paused H264 consumer... resumed", peer_id.to_string());
    } else {
      PLOXA_DEBUG(kLogTarget,
                  "peer {} has an H265 consumer and also an H264 subscribed consumer... paused",
                  peer_id.debug_string());
    }
    post_track_update(helper, std::move(update));
  };
}

}  // namespace

// Closes one consumer and posts the matching track update when the close has finished, even if it
// failed. The store is not touched here, so the caller must already have removed the subscription,
// as sync_one does.
void close_consumer(CallManagerState& state, const PeerId& peer_id, const MediaTag& media_tag,
                    std::string consumer_id, bool server_closed) {
  // A consumer the SFU closed was unpublished; one the client closed was unsubscribed. The
  // HEVC camera copy reports nothing of its own.
  std::optional<TrackUpdate> update;
  if (server_closed) {
    update = TrackUpdate{{TrackUpdateReasonKind::Unpublished, {}}, peer_id, media_tag, nullptr};
  } else if (!is_hevc(media_tag)) {
    update = TrackUpdate{{TrackUpdateReasonKind::Unsubscribed, {}}, peer_id, media_tag, nullptr};
  }
  state.mediasoup_emitter->close_consumer_then(
      std::move(consumer_id), server_closed,
      [helper = state.event_helper,
       update = std::move(update)](MediasoupOutcome<Unit> outcome) mutable {
        if (!outcome)
          PLOXA_DEBUG(kLogTarget, "Failed to close consumer: {}", outcome.error().text());
        // The update carries a null track, and posting it only now means the host hears of the
        // loss after the close was tried.
        if (update) post_track_update(helper, std::move(*update));
      });
}

// The update is posted exactly as the caller built it, so it must already name the state that
// holds after the pause.
void pause_consumer(CallManagerState& state, TrackUpdate update, std::string consumer_id) {
  state.mediasoup_emitter->pause_consumer(std::move(consumer_id),
                                          after_pause_or_resume(state, std::move(update), false));
}

void resume_consumer(CallManagerState& state, TrackUpdate update, std::string consumer_id) {
  state.mediasoup_emitter->resume_consumer(std::move(consumer_id),
                                           after_pause_or_resume(state, std::move(update), true));
}

// Asks the SFU to send the given layer. The reply goes only to an event that logs it, so the
// caller gets no sign of a failure or timeout.
void set_consumer_layers(CallManagerState& state, std::string consumer_id, std::uint8_t layer) {
  SoupRequest request{soup::messages::request::SetConsumerLayers{std::move(consumer_id), layer}};
  state.sfu_emitter->send_with_response(
      std::move(request), soup::messages::request::SetConsumerLayers::kTimeout,
      [helper = state.event_helper](SfuResponse response) mutable {
        helper.post(CallManagerEventResponder<Unit>::ignore(),
                    CallManagerEventSfuGenericResponseLogger<SetConsumerLayersResponse>{
                        "set_consumer_layers", std::move(response)});
      });
}

// Decides which of a peer's two camera consumers runs, the H.264 one or the H.265 one. With an
// H.265 consumer present, the H.264 one is paused and the host gets the H.265 track under the
// camera tag; without it, the H.264 one is resumed. It judges by the store, so call it after the
// store has been changed.
void hevc_handler(CallManagerState& state, const PeerId& peer_id) {
  auto& store = state.subscriptions.store;
  const auto* hevc = store.get_subscription(
      {peer_id, MediaTag::tag(std::string(api_settings::kAdaptiveHevcTrack))});
  const auto* camera = store.get_subscription({peer_id, MediaTag::camera_video()});
  if (hevc && hevc->consumer) {
    PLOXA_DEBUG(kLogTarget, "peer {} has an H265 consumer", peer_id.to_string());
    if (camera && camera->consumer) {
      // The camera goes on showing the H.265 track: handing over the paused H.264 one would
      // leave the host rendering a track that carries no frames.
      auto update = changed(peer_id, MediaTag::camera_video(), hevc->consumer->track(),
                            PloxaTrackSubscriptionState::Subscribed);
      state.mediasoup_emitter->pause_consumer(
          camera->consumer->consumer_id(),
          after_codec_switch(state, peer_id, std::move(update), false));
    }
    // Returns even when there is no camera consumer to pause, so that the resume below is reached
    // only without an H.265 consumer.
    return;
  }
  PLOXA_DEBUG(kLogTarget, "peer {} does not have an H265 consumer", peer_id.to_string());
  // The desired state is tested so that a camera the settings want paused is not started again by
  // the loss of the H.265 consumer.
  if (camera && camera->consumer &&
      camera->desired.state == PloxaTrackSubscriptionState::Subscribed) {
    auto update = changed(peer_id, MediaTag::camera_video(), camera->consumer->track(),
                          PloxaTrackSubscriptionState::Subscribed);
    state.mediasoup_emitter->resume_consumer(
        camera->consumer->consumer_id(),
        after_codec_switch(state, peer_id, std::move(update), true));
  }
}

// Doubles the wait with each failure after the first, up to kLastRetryDelay. One failure gives
// kFirstRetryDelay, two give twice that and three give four times, unless the cap is lower.
std::chrono::milliseconds retry_delay(std::uint32_t failures) {
  auto delay = kFirstRetryDelay;
  // Stopping at the cap also keeps a large failure count from overflowing the delay; the min below
  // trims the last doubling if it went past the cap.
  for (std::uint32_t n = 1; n < failures && delay < kLastRetryDelay; ++n) delay *= 2;
  return std::min(delay, kLastRetryDelay);
}

// Cleans up after a failed attempt when the handler goes out of scope while armed, so an early
// return in the code that owns it takes the same path. An unarmed handler does nothing.
SubscriptionFailureHandler::~SubscriptionFailureHandler() {
  if (!armed_) return;
  auto& store = state_.subscriptions.store;
  const auto* subscription = store.get_subscription(key_);
  PLOXA_ERROR(kLogTarget, "Subscription to {} failed ({} attempt(s) so far)",
              state::debug_string(key_),
              subscription ? std::to_string(subscription->failures) : std::string("unknown"));
  if (orphan_) {
    // The SFU made a consumer for this attempt that nothing here will ever use.
    state_.sfu_emitter->send_and_log_failure(
        "close consumer of a failed subscription",
        SoupRequest{soup::messages::request::CloseConsumer{std::move(*orphan_)}});
  }
  // If the store hands back a consumer, it has to be closed as well. The false says that this side
  // is closing it, not the SFU.
  if (auto consumer = store.on_subscription_create_failure(key_)) {
    state_.mediasoup_emitter->close_consumer("close consumer due to subscription failure",
                                             consumer->consumer_id(), false);
  }
  // Looked up afresh because the store has just been changed. A subscription that is no longer
  // there gets no retry.
  if (auto* failed = store.get_subscription_mut(key_)) schedule_retry(*failed);
  // Lets other subscriptions use the slot this attempt held. It has to follow schedule_retry:
  // without retry_at set, the loop could take the failed subscription again at once, with no
  // pause.
  sync_invalidated_track_subscriptions(state_);
}

void SubscriptionFailureHandler::schedule_retry(state::PloxaTrackSubscription& subscription) {
  // At the limit no timer is started and the host is told once. sync_one tests the same limit, so
  // the subscription then rests until its desired state becomes Unsubscribed or its failure count
  // changes.
  if (subscription.failures >= kMaxFailedAttempts) {
    const auto message = "Subscription to " + key_.media_tag.to_string() + " of participant " +
                         key_.peer_id.to_string() + " given up after " +
                         std::to_string(subscription.failures) +
                         " failed attempts: " + (reason_.empty() ? "unknown" : reason_);
    PLOXA_ERROR(kLogTarget, "{}", message);
    host_events::error(state_.event_emitter, message);
    return;
  }
  const auto delay = retry_delay(subscription.failures);
  // The time is stored as well as slept for, because other events can start a sync before the
  // timer fires, and sync_one must pass over this subscription until then.
  subscription.retry_at = std::chrono::steady_clock::now() + delay;
  // Without a call manager (a handler run on its own) nothing could be woken.
  if (!state_.event_helper.call_manager().lock()) return;
  // Both values are parameters so that they live in the coroutine frame during the sleep. The
  // manager is held weakly, so a waiting retry does not keep it alive and is dropped if it has
  // gone.
  common_utils::timers::platform_independent_spawn(
      [](std::weak_ptr<CallManager> manager,
         std::chrono::milliseconds pause) -> boost::asio::awaitable<void> {
        co_await common_utils::timers::sleep(pause);
        if (auto strong = manager.lock()) strong->post(CallManagerEventRetrySubscriptions{});
      }(state_.event_helper.call_manager(), delay));
}

}  // namespace ploxa::call_manager::events::subscription::common
