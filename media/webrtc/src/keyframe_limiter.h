// Rate limit for key-frame requests, per encoder layer.
//
// The SFU asks for key frames by PLI and FIR, and repeats itself. An encoder asked too often
// sends nothing but key frames, so a layer gets at most one key frame per interval; requests
// inside the interval are merged into one deferred request at the interval's end (dropping
// them would leave a new consumer waiting for the SFU's own one-second retry). A layer whose
// rate is low next to its key frame's size gets them further apart (`spacing`): behind a
// narrow uplink a receiver losing packets asks again before the last key frame has even left,
// and an encoder coding key frame after key frame sends several times its rate. Pure: the
// caller passes the time and runs the deferred request when told.
#pragma once

#include <chrono>
#include <cstddef>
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

  // The least time between a layer's key frames for its last key frame's size and its rate:
  // the time the rate takes to carry that key frame twice (once for it, once for the pictures
  // that follow), within [0, kMaxSpacing]; 0 when either is unknown.
  static constexpr std::chrono::milliseconds kMaxSpacing{2000};
  static std::chrono::milliseconds spacing(std::size_t key_frame_bytes, unsigned rate_bps);

  // `spacing` lengthens the interval for this layer from now on (until another request says
  // otherwise).
  Action on_request(std::uint32_t layer, Clock::time_point now,
                    std::chrono::milliseconds spacing = std::chrono::milliseconds(0));
  Clock::time_point deferred_at(std::uint32_t layer) const;
  // The deferred time has come: true when a key frame is due now.
  bool on_deferred(std::uint32_t layer, Clock::time_point now);

 private:
  struct LayerState {
    Clock::time_point last_sent{};
    bool sent_once = false;
    bool deferred = false;
    std::chrono::milliseconds interval{0};
  };
  std::chrono::milliseconds interval_;
  std::unordered_map<std::uint32_t, LayerState> layers_;
};

}  // namespace ploxa::webrtc
