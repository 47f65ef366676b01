// Rate limit for key-frame requests, per encoder layer.
//
// The SFU asks for key frames by PLI and FIR, and repeats itself. An encoder asked too often
// sends nothing but key frames, so a layer gets at most one key frame per interval; requests
// inside the interval are merged into one deferred request at the interval's end (dropping
// them would leave a new consumer waiting for the SFU's own one-second retry). Pure: the
// caller passes the time and runs the deferred request when told.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace ploxa::webrtc {

class KeyFrameLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Action {
    kSendNow,        // force a key frame now
    kScheduleLater,  // arrange a call to `on_deferred` at `deferred_at`
    kMerged,         // a deferred request is already pending
  };

  explicit KeyFrameLimiter(std::chrono::milliseconds interval = std::chrono::milliseconds(300))
      : interval_(interval) {}

  Action on_request(std::uint32_t layer, Clock::time_point now);
  Clock::time_point deferred_at(std::uint32_t layer) const;
  // The deferred time has come: true when a key frame is due now.
  bool on_deferred(std::uint32_t layer, Clock::time_point now);

 private:
  struct LayerState {
    Clock::time_point last_sent{};
    bool sent_once = false;
    bool deferred = false;
  };
  std::chrono::milliseconds interval_;
  std::unordered_map<std::uint32_t, LayerState> layers_;
};

}  // namespace ploxa::webrtc
