/*
 * Tracks which remote media the call wants, what the SFU has confirmed and which consumer delivers
 * it. Setters change only the desired side and raise needs_sync; the on_subscription methods
 * record how a sync ended. The store keeps subscriptions by key, plus an index from consumer id to
 * key that must change together with them. A consumer object keeps its track in the shared
 * repository for as long as it lives. Errors pair a kind with a payload and can be written as a
 * readable text or as a diagnostic.
 */
#include "ploxa/call_manager/state/subscription.h"

#include <fmt/format.h>

#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/call_manager/actor/responder.h"

namespace ploxa::call_manager::state {

namespace {

using common_utils::log::Field;
using common_utils::log::Level;

std::vector<Field> participant_field(const PeerId& peer) {
  return {Field{"participant", peer.to_string()}};
}

std::string_view state_debug(PloxaTrackSubscriptionState state) {
  switch (state) {
    case PloxaTrackSubscriptionState::Subscribed:
      return "Subscribed";
    case PloxaTrackSubscriptionState::Staged:
      return "Staged";
    case PloxaTrackSubscriptionState::Unsubscribed:
      break;
  }
  return "Unsubscribed";
}

// Layer 2 gives "Some(2)"; no layer gives "None".
std::string layer_debug(const std::optional<std::uint8_t>& layer) {
  return layer ? fmt::format("Some({})", *layer) : std::string("None");
}

}  // namespace

std::string debug_string(const TrackSubscriptionKey& key) {
  return fmt::format("TrackSubscriptionKey {{ peer_id: {}, media_tag: {} }}",
                     key.peer_id.debug_string(), key.media_tag.debug_string());
}

std::string EffectiveReceiveSettings::debug_string() const {
  return fmt::format("EffectiveReceiveSettings {{ state: {}, layer: {} }}", state_debug(state),
                     layer_debug(layer));
}

// ---- Consumers ----------------------------------------------------------------------------

SubscribedConsumer::SubscribedConsumer(ConsumerDetails details, TrackRepositoryAccess tracks)
    : consumer_id_(std::move(details.consumer_id)),
      track_(std::move(details.track)),
      tracks_(std::move(tracks)) {
  // Paired with the removal in release(), which runs on destruction or when another consumer is
  // assigned.
  tracks_.with_mut(
      [&](webrtc::MediaStreamTrackRepository& repository) { repository.insert(track_); });
}

// The moved-from object must end up with an empty track, or its destructor would take the track
// out of the repository while the new owner still uses it.
SubscribedConsumer::SubscribedConsumer(SubscribedConsumer&& other) noexcept
    : consumer_id_(std::move(other.consumer_id_)),
      track_(std::move(other.track_)),
      tracks_(other.tracks_) {}

SubscribedConsumer& SubscribedConsumer::operator=(SubscribedConsumer&& other) noexcept {
  if (this != &other) {
    // The old track is removed while its handle is still here, because release() derives the
    // repository reference from the track's id.
    release();
    consumer_id_ = std::move(other.consumer_id_);
    track_ = std::move(other.track_);
    tracks_ = other.tracks_;
  }
  return *this;
}

SubscribedConsumer::~SubscribedConsumer() {
  release();
}

void SubscribedConsumer::release() {
  if (!track_) return;
  const auto ref = webrtc::MediaStreamTrackRef::from(track_->id());
  tracks_.with_mut([&](webrtc::MediaStreamTrackRepository& repository) { repository.remove(ref); });
  // Emptying the handle makes any further release() a no-op.
  track_ = webrtc::MediaStreamTrack();
}

// ---- Subscriptions ------------------------------------------------------------------------

void PloxaTrackSubscription::set_desired_state(PloxaTrackSubscriptionState state) {
  if (state == desired.state) return;
  PLOXA_LOG_WITH(Level::Debug, kLogTarget, participant_field(peer_id),
                 "Updating desired state for {}: {}", media_tag.to_string(), state_debug(state));
  desired.state = state;
  needs_sync = true;
}

void PloxaTrackSubscription::set_desired_settings(const EffectiveReceiveSettings& settings) {
  // State and layer are compared separately, so a change in either raises needs_sync. Identical
  // settings leave the flag as it was and do not clear a sync still owed.
  set_desired_state(settings.state);
  if (settings.layer == desired.layer) return;
  PLOXA_LOG_WITH(Level::Debug, kLogTarget, participant_field(peer_id),
                 "Updating desired layer for {}: {}", media_tag.to_string(),
                 layer_debug(settings.layer));
  desired.layer = settings.layer;
  needs_sync = true;
}

// ---- Errors -------------------------------------------------------------------------------

SubscriptionError SubscriptionError::no_consumer(PeerId peer, MediaTag tag) {
  return {Kind::NoConsumer, std::pair{peer, std::move(tag)}};
}
// For kinds without a payload; the monostate makes diagnostic() print the bare name.
SubscriptionError SubscriptionError::plain(Kind kind) {
  return {kind, std::monostate{}};
}
SubscriptionError SubscriptionError::bad_consumer_parameters(std::string json_error) {
  return {Kind::BadConsumerParameters, std::move(json_error)};
}
SubscriptionError SubscriptionError::signalling(Kind kind, SignallingError error) {
  return {kind, std::move(error)};
}
SubscriptionError SubscriptionError::server_reply(Kind kind, nlohmann::json reply) {
  return {kind, std::move(reply)};
}
SubscriptionError SubscriptionError::media_soup_client(mediasoupclient::MediaSoupClientError e) {
  return {Kind::MediaSoupClientError, std::move(e)};
}
SubscriptionError SubscriptionError::internal_media_soup_client(
    mediasoupclient::InternalMediaSoupClientError e) {
  return {Kind::InternalMediaSoupClientError, std::move(e)};
}
SubscriptionError SubscriptionError::mediasoup_manager(MediasoupManagerError e) {
  return {Kind::MediasoupManagerError, std::move(e)};
}
SubscriptionError SubscriptionError::settings(api_settings::SubscriptionSettingsError e) {
  return {Kind::Settings, std::move(e)};
}

namespace {

// Visitor that turns an error's payload into text. The flag selects the diagnostic form where a
// payload type has two; strings, JSON and settings errors read the same either way.
struct PayloadText {
  bool diagnostic;
  std::string operator()(const std::monostate&) const { return {}; }
  std::string operator()(const std::pair<PeerId, MediaTag>& p) const {
    return diagnostic ? p.first.debug_string() + ", " + p.second.debug_string()
                      : p.first.to_string() + "/" + p.second.to_string();
  }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(const SignallingError& e) const {
    return diagnostic ? e.debug_string() : e.to_string();
  }
  std::string operator()(const nlohmann::json& v) const { return v.dump(); }
  std::string operator()(const mediasoupclient::MediaSoupClientError& e) const {
    return diagnostic ? e.diagnostic() : e.text();
  }
  std::string operator()(const mediasoupclient::InternalMediaSoupClientError& e) const {
    return diagnostic ? e.diagnostic() : e.text();
  }
  std::string operator()(const MediasoupManagerError& e) const {
    return diagnostic ? e.diagnostic() : e.text();
  }
  std::string operator()(const api_settings::SubscriptionSettingsError& e) const {
    return e.debug_string();
  }
};

struct KindInfo {
  std::string_view name;
  std::string_view format;  // "{}" marks the payload
  // Affects text() only, as diagnostic() uses the diagnostic form for each kind.
  bool payload_as_diagnostic;
};

// The single table behind text() and diagnostic(): a new kind needs a case here, or it is reported
// as OperationInterrupted.
KindInfo info(SubscriptionError::Kind kind) {
  using K = SubscriptionError::Kind;
  switch (kind) {
    case K::NoConsumer:
      return {"NoConsumer", "No consumer for {}, but tried to subscribe", false};
    case K::NoConsumerParameters:
      return {"NoConsumerParameters", "No consumer parameters received", false};
    case K::BadConsumerParameters:
      return {"BadConsumerParameters", "Could not parse consumer parameters: {}", false};
    case K::PauseConsumerRequestFailed:
      return {"PauseConsumerRequestFailed", "Pause consumer request failed: {}", false};
    case K::ResumeConsumerRequestFailed:
      return {"ResumeConsumerRequestFailed", "Resume consumer request failed: {}", false};
    case K::ServerSidePauseConsumerFailed:
      return {"ServerSidePauseConsumerFailed", "Failed to pause consumer server-side: {}", false};
    case K::ServerSideResumeConsumerFailed:
      return {"ServerSideResumeConsumerFailed", "Failed to resume consumer server-side: {}", false};
    case K::RecvTrackError:
      return {"RecvTrackError", "Receive track returned an error: {}", false};
    case K::RecvTrackRequestError:
      return {"RecvTrackRequestError", "Error requesting to receive track: {}", true};
    case K::SetConsumerLayersRequestFailed:
      return {"SetConsumerLayersRequestFailed", "Set Consumer Layers returned an error: {}", true};
    case K::MediaSoupClientError:
      return {"MediaSoupClientError", "MediaSoup client error: {}", false};
    case K::InternalMediaSoupClientError:
      return {"InternalMediaSoupClientError", "Internal MediaSoup client error: {}", false};
    case K::MediasoupManagerError:
      return {"MediasoupManagerError", "Mediasoup manager error: {}", false};
    case K::Settings:
      return {"Settings", "Invalid subscription settings: {}", true};
    case K::OperationInterrupted:
      break;
  }
  return {"OperationInterrupted", "Operation interrupted", false};
}

}  // namespace

// With the payload "bad x", BadConsumerParameters reads "Could not parse consumer parameters: bad
// x", and diagnostic() gives "BadConsumerParameters(bad x)".
std::string SubscriptionError::text() const {
  const KindInfo kind = info(kind_);
  const std::string payload = std::visit(PayloadText{kind.payload_as_diagnostic}, *payload_);
  std::string out(kind.format);
  // A plain replacement of the first marker, so braces inside the payload, common in JSON, are not
  // taken as format fields.
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, payload);
  return out;
}

std::string SubscriptionError::diagnostic() const {
  const KindInfo kind = info(kind_);
  if (std::holds_alternative<std::monostate>(*payload_)) return std::string(kind.name);
  return std::string(kind.name) + "(" + std::visit(PayloadText{true}, *payload_) + ")";
}

// ---- The store ----------------------------------------------------------------------------

const PloxaTrackSubscription* SubscriptionStore::get_subscription(
    const TrackSubscriptionKey& key) const {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : &it->second;
}

// The pointer stays good until the entry is erased or extracted, so it should not be kept across
// calls that remove subscriptions.
PloxaTrackSubscription* SubscriptionStore::get_subscription_mut(const TrackSubscriptionKey& key) {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : &it->second;
}

// An unknown key and a subscription still without a consumer both give an empty result.
std::optional<webrtc::MediaStreamTrack> SubscriptionStore::get_subscribed_track(
    const TrackSubscriptionKey& key) {
  const auto* subscription = get_subscription(key);
  if (subscription == nullptr || !subscription->consumer) return std::nullopt;
  return subscription->consumer->track();
}

// Has to run while the subscription still holds its consumer, since the index entry is found
// through the consumer's id.
void SubscriptionStore::forget_consumer_of(const PloxaTrackSubscription& subscription) {
  if (subscription.consumer) by_consumer_.erase(subscription.consumer->consumer_id());
}

void SubscriptionStore::add_subscription_for_track(const TrackSubscriptionKey& key,
                                                   PloxaTrackSubscription subscription) {
  // A subscription already under this key is dropped whole, with its index entry first; otherwise
  // its old consumer id would go on pointing at the new subscription.
  if (auto it = by_key_.find(key); it != by_key_.end()) {
    forget_consumer_of(it->second);
    by_key_.erase(it);
  }
  // Indexed before the move below, which takes the consumer and its id out of the parameter.
  if (subscription.consumer)
    by_consumer_.insert_or_assign(subscription.consumer->consumer_id(), key);
  by_key_.emplace(key, std::move(subscription));
}

std::optional<PloxaTrackSubscription> SubscriptionStore::remove_subscription(
    const TrackSubscriptionKey& key) {
  auto node = by_key_.extract(key);
  if (node.empty()) return std::nullopt;
  PloxaTrackSubscription subscription = std::move(node.mapped());
  // Removal does not wait for the running sync. Its result later finds no entry under the key,
  // unless one was added again, and is then only logged.
  if (subscription.sync_in_flight) {
    PLOXA_LOG_WITH(Level::Info, kLogTarget, participant_field(subscription.peer_id),
                   "Removing in-progress subscription {}", subscription.media_tag.to_string());
  }
  forget_consumer_of(subscription);
  // The caller now owns the consumer, if there is one; its track stays in the repository until the
  // returned value is destroyed.
  return subscription;
}

std::optional<PloxaTrackSubscription> SubscriptionStore::remove_subscription_for_consumer(
    const std::string& consumer_id) {
  auto it = by_consumer_.find(consumer_id);
  if (it == by_consumer_.end()) return std::nullopt;
  // Copied, because erasing the index entry on the next line destroys the key it points to.
  const TrackSubscriptionKey key = it->second;
  by_consumer_.erase(it);
  auto node = by_key_.extract(key);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// Compares the subscriptions with the tracks each peer now offers. If a peer offers only camera
// audio, its camera video subscription is set to Unsubscribed; a peer missing from the map loses
// all of its own. Entries are kept, as the unsubscribe itself is left to the sync.
void SubscriptionStore::process_removed_tracks(
    const std::unordered_map<PeerId, std::unordered_set<MediaTag>>& offered) {
  for (auto& [key, subscription] : by_key_) {
    // Already on its way out, so it is neither logged nor flagged again.
    if (subscription.desired.state == PloxaTrackSubscriptionState::Unsubscribed) continue;
    auto tracks = offered.find(key.peer_id);
    if (tracks != offered.end() && tracks->second.contains(subscription.media_tag)) continue;
    PLOXA_LOG_WITH(Level::Info, kLogTarget, participant_field(subscription.peer_id),
                   "Subscribed track no longer exists: {}", subscription.media_tag.to_string());
    subscription.desired.state = PloxaTrackSubscriptionState::Unsubscribed;
    subscription.needs_sync = true;
  }
}

void SubscriptionStore::on_subscription_create_success(const TrackSubscriptionKey& key,
                                                       const EffectiveReceiveSettings& confirmed,
                                                       ConsumerDetails consumer) {
  auto* subscription = get_subscription_mut(key);
  if (subscription == nullptr) {
    PLOXA_ERROR(kLogTarget, "Sync success for {}, but subscription was missing from store",
                debug_string(key));
    return;  // the given track handle is released with `consumer`
  }
  // Stores the settings that were confirmed, which may differ from desired if that changed during
  // the sync. needs_sync is left alone for the same reason: a change made meanwhile must still be
  // sent.
  subscription->actual = confirmed;
  subscription->sync_in_flight = false;
  subscription->failures = 0;
  // The replaced consumer leaves the index with it.
  forget_consumer_of(*subscription);
  // Copied before the details are moved into the new consumer.
  std::string id = consumer.consumer_id;
  // emplace destroys the old consumer first, taking its track out of the repository, and only then
  // inserts the new track.
  subscription->consumer.emplace(std::move(consumer), tracks_);
  by_consumer_.insert_or_assign(std::move(id), key);
}

// For syncs that keep the consumer already in place; only the confirmed settings and the sync
// bookkeeping change.
void SubscriptionStore::on_subscription_sync_success(const TrackSubscriptionKey& key,
                                                     const EffectiveReceiveSettings& confirmed) {
  auto* subscription = get_subscription_mut(key);
  if (subscription == nullptr) {
    PLOXA_INFO(kLogTarget, "Sync success for {}, but subscription was missing from store",
               debug_string(key));
    return;
  }
  subscription->actual = confirmed;
  subscription->sync_in_flight = false;
  subscription->failures = 0;
}

// Puts the subscription back to unconfirmed and due for another sync, and gives any consumer it
// held to the caller, which then decides when that consumer goes.
std::optional<SubscribedConsumer> SubscriptionStore::on_subscription_create_failure(
    const TrackSubscriptionKey& key) {
  auto* subscription = get_subscription_mut(key);
  if (subscription == nullptr) {
    PLOXA_INFO(kLogTarget, "Sync failure for {}, but subscription was missing from store",
               debug_string(key));
    return std::nullopt;
  }
  subscription->actual.reset();
  subscription->needs_sync = true;
  subscription->sync_in_flight = false;
  // Counts failures in a row: two failed creates give 2, and the next success sets it back to 0.
  subscription->failures += 1;
  // A detached consumer leaves the index: a later close by its id must not reach this
  // subscription's next consumer.
  forget_consumer_of(*subscription);
  // Leaves an explicitly empty optional behind; merely moving from it would leave it engaged with
  // an emptied consumer.
  return std::exchange(subscription->consumer, std::nullopt);
}

// Drops every subscription and asks mediasoup to close each consumer. The close is issued while
// the entry still exists, as the consumer id is read from it; erasing the entry then removes the
// track from the repository.
void SubscriptionStore::clear(ExternalMediasoupEmitter& mediasoup_emitter) {
  for (auto it = by_key_.begin(); it != by_key_.end(); it = by_key_.erase(it)) {
    const PloxaTrackSubscription& subscription = it->second;
    if (subscription.sync_in_flight) {
      PLOXA_LOG_WITH(Level::Info, kLogTarget, participant_field(subscription.peer_id),
                     "Clearing in-progress subscription {}", subscription.media_tag.to_string());
    }
    if (subscription.consumer) {
      mediasoup_emitter.close_consumer("clear consumer", subscription.consumer->consumer_id(),
                                       false);
    }
  }
  // Cleared in one go, since no subscription is left for an id to lead to.
  by_consumer_.clear();
}

}  // namespace ploxa::call_manager::state
