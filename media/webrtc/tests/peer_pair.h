// Two of our peer connections negotiating directly (offer, answer, trickled candidates), with
// observers that record what they hear and fail the test on a callback it did not expect.
// Every wait has a deadline, so a deadlock fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::webrtc::testing {

inline constexpr std::chrono::seconds kAwaitDeadline{10};

// What a callback of the observer may be; a test names the ones it expects.
enum class Callback { kSignaling, kIceConnection, kConnection, kGathering, kCandidate, kTrack };

// Records the peer connection's callbacks and wakes waiters on each. A callback the test did
// not allow fails it.
class StrictObserver : public PeerConnectionObserver {
 public:
  explicit StrictObserver(std::set<Callback> allowed) : allowed_(std::move(allowed)) {}

  void OnSignalingChange(SignalingState state) override {
    record(Callback::kSignaling, "OnSignalingChange", [&] { signaling_.push_back(state); });
  }
  void OnIceConnectionChange(IceConnectionState state) override {
    record(Callback::kIceConnection, "OnIceConnectionChange", [&] { ice_.push_back(state); });
  }
  void OnConnectionChange(PeerConnectionState state) override {
    record(Callback::kConnection, "OnConnectionChange", [&] { connection_.push_back(state); });
  }
  void OnIceGatheringChange(IceGatheringState /*state*/) override {
    record(Callback::kGathering, "OnIceGatheringChange", [] {});
  }
  void OnIceCandidate(int mline, const std::string& candidate) override {
    PeerConnection* peer = nullptr;
    record(Callback::kCandidate, "OnIceCandidate", [&] { peer = peer_; });
    if (peer != nullptr && *peer) (void)(*peer)->AddIceCandidate(mline, candidate);
  }
  void OnTrack(ScopedRefPtr<RtpTransceiverInterface> transceiver) override {
    record(Callback::kTrack, "OnTrack", [&] { tracks_.push_back(transceiver); });
  }

  // Candidates go to this peer connection.
  void forward_candidates_to(PeerConnection* peer) {
    std::lock_guard lock(mutex_);
    peer_ = peer;
  }
  // Runs on the signalling thread after each recorded callback.
  void set_hook(std::function<void(Callback)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  bool saw(PeerConnectionState state) {
    std::lock_guard lock(mutex_);
    return std::find(connection_.begin(), connection_.end(), state) != connection_.end();
  }
  // Waits until the condition (read under the observer's lock) holds.
  bool wait(const std::function<bool()>& condition,
            std::chrono::milliseconds deadline = kAwaitDeadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, condition);
  }
  bool wait_for(PeerConnectionState state, std::chrono::milliseconds deadline = kAwaitDeadline) {
    return wait(
        [&] {
          return std::find(connection_.begin(), connection_.end(), state) != connection_.end();
        },
        deadline);
  }

 private:
  template <class F>
  void record(Callback which, const char* name, F&& f) {
    std::function<void(Callback)> hook;
    {
      std::lock_guard lock(mutex_);
      if (!allowed_.contains(which)) ADD_FAILURE() << "unexpected " << name;
      f();
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(which);
  }

  std::set<Callback> allowed_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<SignalingState> signaling_;
  std::vector<IceConnectionState> ice_;
  std::vector<PeerConnectionState> connection_;
  std::vector<ScopedRefPtr<RtpTransceiverInterface>> tracks_;
  PeerConnection* peer_ = nullptr;
  std::function<void(Callback)> hook_;
};

// Every callback of a peer connection that negotiates and connects.
inline std::set<Callback> all_callbacks() {
  return {Callback::kSignaling, Callback::kIceConnection, Callback::kConnection,
          Callback::kGathering, Callback::kCandidate,     Callback::kTrack};
}

// Blocks on an asynchronous SDP operation, at most until the deadline.
inline Result<std::string> await_sdp_within(const std::function<void(SdpCallback)>& start,
                                            std::chrono::milliseconds deadline = kAwaitDeadline) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<std::string>> result;
  };
  auto state = std::make_shared<State>();
  start([state](Result<std::string> r) {
    {
      std::lock_guard lock(state->mutex);
      state->result.emplace(std::move(r));
    }
    state->done.notify_all();
  });
  std::unique_lock lock(state->mutex);
  if (!state->done.wait_for(lock, deadline, [&] { return state->result.has_value(); })) {
    return RtcError{ErrorKind::kInternal, "timed out waiting for the operation"};
  }
  return std::move(*state->result);
}

inline Status await_done_within(const std::function<void(DoneCallback)>& start,
                                std::chrono::milliseconds deadline = kAwaitDeadline) {
  auto r = await_sdp_within(
      [&](SdpCallback cb) {
        start([cb = std::move(cb)](Status s) {
          if (s)
            cb(std::string());
          else
            cb(s.error());
        });
      },
      deadline);
  if (!r) return r.error();
  return ok_status();
}

// Offer from `offerer`, answer from `answerer`, both applied.
inline void negotiate(const PeerConnection& offerer, const PeerConnection& answerer) {
  auto offer = await_sdp_within([&](SdpCallback cb) { offerer->CreateOffer({}, std::move(cb)); });
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_TRUE(await_done_within([&](DoneCallback cb) {
    offerer->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  ASSERT_TRUE(await_done_within([&](DoneCallback cb) {
    answerer->SetRemoteDescription(SdpType::kOffer, offer.value(), std::move(cb));
  }));
  auto answer =
      await_sdp_within([&](SdpCallback cb) { answerer->CreateAnswer({}, std::move(cb)); });
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(await_done_within([&](DoneCallback cb) {
    answerer->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  }));
  ASSERT_TRUE(await_done_within([&](DoneCallback cb) {
    offerer->SetRemoteDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  }));
}

}  // namespace ploxa::webrtc::testing
