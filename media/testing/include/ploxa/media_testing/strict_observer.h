// A peer connection observer for tests: records what it hears, wakes `wait_until` waiters,
// and fails the test on a callback the test did not say it expects. Candidates may be
// forwarded to another peer connection; a hook may act on each callback (on the signalling
// thread, outside the observer's lock).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/peer_connection.h"

namespace ploxa::webrtc::testing {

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
  void OnIceGatheringChange(IceGatheringState state) override {
    record(Callback::kGathering, "OnIceGatheringChange", [&] { gathering_.push_back(state); });
  }
  void OnIceCandidate(int mline, const std::string& candidate) override {
    PeerConnection* peer = nullptr;
    record(Callback::kCandidate, "OnIceCandidate", [&] { peer = peer_; });
    if (peer != nullptr && *peer) (void)(*peer)->AddIceCandidate(mline, candidate);
  }
  void OnTrack(ScopedRefPtr<RtpTransceiverInterface> transceiver) override {
    record(Callback::kTrack, "OnTrack", [&] { tracks_.push_back(transceiver); });
  }

  // The transceivers OnTrack gave, dropped as a host drops them at a call's end.
  void drop_transceivers() {
    std::lock_guard lock(mutex_);
    tracks_.clear();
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

  PeerConnectionState last_connection() {
    std::lock_guard lock(mutex_);
    return connection_.empty() ? PeerConnectionState::kNew : connection_.back();
  }
  std::vector<IceConnectionState> ice_states() {
    std::lock_guard lock(mutex_);
    return ice_;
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
  // Waits until the connection has connected, failed or closed and answers kConnected if it
  // connected, else the last state (an earlier one when the deadline passed first). For a test that needs the connection, not
  // a measure of how soon it comes: a test's whole set-up on a loaded machine has taken 6 s.
  PeerConnectionState connection_outcome(std::chrono::milliseconds deadline = slowed(
                                             kAwaitDeadline)) {
    std::unique_lock lock(mutex_);
    const auto settled = [&] {
      return std::any_of(connection_.begin(), connection_.end(), [](PeerConnectionState s) {
        return s == PeerConnectionState::kConnected || s == PeerConnectionState::kFailed ||
               s == PeerConnectionState::kClosed;
      });
    };
    changed_.wait_for(lock, deadline, settled);
    if (std::find(connection_.begin(), connection_.end(), PeerConnectionState::kConnected) !=
        connection_.end())
      return PeerConnectionState::kConnected;
    return connection_.empty() ? PeerConnectionState::kNew : connection_.back();
  }
  // The ICE states heard so far, for a failure's message.
  std::string ice_history() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (auto s : ice_) out += std::string(out.empty() ? "" : " ") + to_string(s);
    return out;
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
      changed_.notify_all();
    }
    notify_media_event();
    if (hook) hook(which);
  }

  std::set<Callback> allowed_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<SignalingState> signaling_;
  std::vector<IceConnectionState> ice_;
  std::vector<PeerConnectionState> connection_;
  std::vector<IceGatheringState> gathering_;
  std::vector<ScopedRefPtr<RtpTransceiverInterface>> tracks_;
  PeerConnection* peer_ = nullptr;
  std::function<void(Callback)> hook_;
};

// Every callback of a peer connection that negotiates and connects.
inline std::set<Callback> all_callbacks() {
  return {Callback::kSignaling, Callback::kIceConnection, Callback::kConnection,
          Callback::kGathering, Callback::kCandidate,     Callback::kTrack};
}

}  // namespace ploxa::webrtc::testing
