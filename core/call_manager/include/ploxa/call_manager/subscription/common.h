// The track subscription engine: which remote tracks the local participant receives, in
// which form, and the steps that bring the subscription store's actual forms to the desired
// ones, one consumer creation at a time.
//
// Runs on the loop thread inside the handlers that call it and never waits: every media
// action and SFU request answers through a follow-up event (`CallManagerEventSubscribeToTrack`
// and its successors, `CallManagerEventNotifyTrackUpdate`). `recreate_recv_transport` and
// `update_subscriptions_from_partial_tracks` are declared with the shared routines
// (handler_routines.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events::subscription::common {

using core_types::MediaTag;
using core_types::PeerId;

enum class SubscriptionUpdateReason : std::uint8_t {
  SubscriptionStateChanged,
  SubscriptionProfileChanged,
  NewParticipant,
  Reconnection,
  SoupMsg,
  InitialConnection,
  CanReceivePermissionChanged,
};
std::string_view reason_text(SubscriptionUpdateReason reason);

inline constexpr std::uint32_t kMaxFailedAttempts = 10;
inline constexpr std::size_t kMaxInFlight = 1;
// The pause before the next attempt doubles with each failure, from the first to the last:
// the attempts of a subscription span about half a minute, so a server that answers badly for
// a few seconds does not end a track for good.
inline constexpr std::chrono::milliseconds kFirstRetryDelay{500};
inline constexpr std::chrono::milliseconds kLastRetryDelay{5000};
// The pause after the `failures`-th failure in a row.
std::chrono::milliseconds retry_delay(std::uint32_t failures);

// Recomputes every desired form, then synchronises.
void update_track_subscriptions(CallManagerState& state, SubscriptionUpdateReason reason);
// What a participant's arrival changes: the desired forms of its own published tracks, then
// a synchronisation when it publishes any. Nothing else depends on the arrival, so the other
// participants' tracks are not recomputed: doing so for every arrival made a flood of them
// cost the square of the room's size where everyone publishes.
void update_new_participant_track_subscriptions(CallManagerState& state, const PeerId& peer);
// Starts pending steps until one is in flight or none is left.
void sync_invalidated_track_subscriptions(CallManagerState& state);
// The form in which a track of `peer_id` is received; the tag must not be null.
state::EffectiveReceiveSettings get_effective_receive_settings(
    const PeerId& peer_id, const MediaTag& media_tag,
    const api_settings::SubscriptionSettingsStore& settings);
// Pauses or resumes the participant's "cam-video" consumer by whether it has an HEVC one.
void hevc_handler(CallManagerState& state, const PeerId& peer_id);

// Consumer actions; each posts a track update when the media session manager answers.
void close_consumer(CallManagerState& state, const PeerId& peer_id, const MediaTag& media_tag,
                    std::string consumer_id, bool server_closed);
void pause_consumer(CallManagerState& state, core_types::participant::TrackUpdate update,
                    std::string consumer_id);
void resume_consumer(CallManagerState& state, core_types::participant::TrackUpdate update,
                     std::string consumer_id);
void set_consumer_layers(CallManagerState& state, std::string consumer_id, std::uint8_t layer);

// Armed at the entry of each consumer-creation step; dropped armed, it records the failure,
// closes a consumer the subscription held or the SFU made for this attempt, and schedules the
// next attempt; the host hears of a subscription given up, with the last reason.
class SubscriptionFailureHandler {
 public:
  SubscriptionFailureHandler(CallManagerState& state,
                             core_types::participant::TrackSubscriptionKey key)
      : state_(state), key_(std::move(key)) {}
  SubscriptionFailureHandler(const SubscriptionFailureHandler&) = delete;
  SubscriptionFailureHandler& operator=(const SubscriptionFailureHandler&) = delete;
  ~SubscriptionFailureHandler();
  void disarm() { armed_ = false; }
  // Why this attempt failed, for the host should it be the last.
  void reason(std::string text) { reason_ = std::move(text); }
  // A consumer the SFU made for this attempt, which the client will not use.
  void orphan(std::string consumer_id) { orphan_ = std::move(consumer_id); }

 private:
  void schedule_retry(state::PloxaTrackSubscription& subscription);

  CallManagerState& state_;
  core_types::participant::TrackSubscriptionKey key_;
  bool armed_ = true;
  std::string reason_;
  std::optional<std::string> orphan_;
};

}  // namespace ploxa::call_manager::events::subscription::common
