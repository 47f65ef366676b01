// The subscription store: for every remote track the local participant wants or receives,
// what is wanted (`desired`), what the SFU last confirmed (`actual`), whether a change must
// still be sent, whether a request is on its way, how often creation failed, and the
// consumer carrying the media once it exists.
//
// Lives in the call state and is touched only by handlers on the loop thread. The handlers
// decide what to subscribe to and send the requests; they report outcomes here. A consumer
// adopted by a subscription has its track registered in the track repository the store was
// given; releasing the consumer removes it, so every registration is balanced by one removal. The
// consumer index
// (`by_consumer`) always names exactly the subscriptions holding that consumer: an entry goes
// with its consumer when the consumer is replaced, detached or removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/collaborators.h"
#include "ploxa/call_manager/state/track_repository.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/mediasoupclient/error.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {
class ExternalMediasoupEmitter;
}

namespace ploxa::call_manager::state {

using core_types::MediaTag;
using core_types::PeerId;
using core_types::participant::PloxaTrackSubscriptionState;
using core_types::participant::TrackSubscriptionKey;

std::string debug_string(const TrackSubscriptionKey& key);

struct EffectiveReceiveSettings {
  PloxaTrackSubscriptionState state = PloxaTrackSubscriptionState::Unsubscribed;
  std::optional<std::uint8_t> layer;

  std::string debug_string() const;
  friend bool operator==(const EffectiveReceiveSettings&,
                         const EffectiveReceiveSettings&) = default;
};

// A new consumer: its id and the remote track it carries.
struct ConsumerDetails {
  std::string consumer_id;
  webrtc::MediaStreamTrack track;
};

// A consumer held by a subscription; its track is registered in the track repository for as
// long as this lives.
class SubscribedConsumer {
 public:
  SubscribedConsumer(ConsumerDetails details, TrackRepositoryAccess tracks);
  SubscribedConsumer(SubscribedConsumer&& other) noexcept;
  SubscribedConsumer& operator=(SubscribedConsumer&& other) noexcept;
  ~SubscribedConsumer();

  const std::string& consumer_id() const { return consumer_id_; }
  const webrtc::MediaStreamTrack& track() const { return track_; }

 private:
  void release();
  std::string consumer_id_;
  webrtc::MediaStreamTrack track_;  // empty once moved from
  TrackRepositoryAccess tracks_;
};

struct PloxaTrackSubscription {
  MediaTag media_tag;
  std::optional<SubscribedConsumer> consumer;
  PeerId peer_id;
  std::uint32_t failures = 0;
  EffectiveReceiveSettings desired;
  bool needs_sync = false;
  bool sync_in_flight = false;
  std::optional<EffectiveReceiveSettings> actual;
  // After a failed creation: no new attempt before this time.
  std::optional<std::chrono::steady_clock::time_point> retry_at;

  void set_desired_state(PloxaTrackSubscriptionState state);
  void set_desired_settings(const EffectiveReceiveSettings& settings);
};

class SubscriptionError {
 public:
  enum class Kind : std::uint8_t {
    NoConsumer,
    NoConsumerParameters,
    BadConsumerParameters,
    PauseConsumerRequestFailed,
    ResumeConsumerRequestFailed,
    ServerSidePauseConsumerFailed,
    ServerSideResumeConsumerFailed,
    RecvTrackError,
    RecvTrackRequestError,
    SetConsumerLayersRequestFailed,
    MediaSoupClientError,
    InternalMediaSoupClientError,
    MediasoupManagerError,
    Settings,
    OperationInterrupted,
  };
  using Payload =
      std::variant<std::monostate, std::pair<PeerId, MediaTag>, std::string /* JSON reading */,
                   SignallingError, nlohmann::json, mediasoupclient::MediaSoupClientError,
                   mediasoupclient::InternalMediaSoupClientError, MediasoupManagerError,
                   api_settings::SubscriptionSettingsError>;

  static SubscriptionError no_consumer(PeerId peer, MediaTag tag);
  static SubscriptionError plain(Kind kind);  // NoConsumerParameters, OperationInterrupted
  static SubscriptionError bad_consumer_parameters(std::string json_error);
  // PauseConsumerRequestFailed, ResumeConsumerRequestFailed, RecvTrackRequestError,
  // SetConsumerLayersRequestFailed.
  static SubscriptionError signalling(Kind kind, SignallingError error);
  // ServerSidePauseConsumerFailed, ServerSideResumeConsumerFailed, RecvTrackError.
  static SubscriptionError server_reply(Kind kind, nlohmann::json reply);
  static SubscriptionError media_soup_client(mediasoupclient::MediaSoupClientError error);
  static SubscriptionError internal_media_soup_client(
      mediasoupclient::InternalMediaSoupClientError error);
  static SubscriptionError mediasoup_manager(MediasoupManagerError error);
  static SubscriptionError settings(api_settings::SubscriptionSettingsError error);

  Kind kind() const { return kind_; }
  std::string text() const;
  std::string diagnostic() const;

 private:
  template <class P>
  SubscriptionError(Kind kind, P payload)
      : kind_(kind), payload_(std::make_shared<const Payload>(std::move(payload))) {}
  Kind kind_;
  // Shared and immutable: copies of an error are cheap and safe across threads.
  std::shared_ptr<const Payload> payload_;
};

class SubscriptionStore {
 public:
  // `tracks`: where the adopted consumers' tracks are registered.
  explicit SubscriptionStore(TrackRepositoryAccess tracks) : tracks_(std::move(tracks)) {}

  const PloxaTrackSubscription* get_subscription(const TrackSubscriptionKey& key) const;
  PloxaTrackSubscription* get_subscription_mut(const TrackSubscriptionKey& key);
  // A new handle on the subscription's remote track, if it has a consumer.
  std::optional<webrtc::MediaStreamTrack> get_subscribed_track(const TrackSubscriptionKey& key);
  void add_subscription_for_track(const TrackSubscriptionKey& key,
                                  PloxaTrackSubscription subscription);
  std::optional<PloxaTrackSubscription> remove_subscription(const TrackSubscriptionKey& key);
  std::optional<PloxaTrackSubscription> remove_subscription_for_consumer(
      const std::string& consumer_id);
  // `offered`: every participant's announced tracks.
  void process_removed_tracks(
      const std::unordered_map<PeerId, std::unordered_set<MediaTag>>& offered);
  void on_subscription_create_success(const TrackSubscriptionKey& key,
                                      const EffectiveReceiveSettings& confirmed,
                                      ConsumerDetails consumer);
  void on_subscription_sync_success(const TrackSubscriptionKey& key,
                                    const EffectiveReceiveSettings& confirmed);
  // The detached consumer, for the caller to close.
  std::optional<SubscribedConsumer> on_subscription_create_failure(const TrackSubscriptionKey& key);
  // Closes every consumer through the media emitter and empties the store.
  void clear(ExternalMediasoupEmitter& mediasoup_emitter);

  std::size_t size() const { return by_key_.size(); }
  const std::unordered_map<TrackSubscriptionKey, PloxaTrackSubscription>& by_key() const {
    return by_key_;
  }
  const std::unordered_map<std::string, TrackSubscriptionKey>& by_consumer() const {
    return by_consumer_;
  }

 private:
  void forget_consumer_of(const PloxaTrackSubscription& subscription);

  TrackRepositoryAccess tracks_;
  std::unordered_map<std::string, TrackSubscriptionKey> by_consumer_;
  std::unordered_map<TrackSubscriptionKey, PloxaTrackSubscription> by_key_;
};

}  // namespace ploxa::call_manager::state
