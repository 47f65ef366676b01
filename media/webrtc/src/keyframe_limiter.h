// Rate limit for key-frame requests, per encoder layer.
//
// The SFU asks for key frames by PLI and FIR, and repeats itself. An encoder asked too often
// sends nothing but key frames, so a layer gets at most one key frame per interval; requests
// inside the interval are merged into one deferred request at the interval's end (dropping
// them would leave a new consumer waiting for the SFU's own one-second retry). A layer whose
// rate is low next to its key frame's size gets them further apart (`spacing`): behind a
// narrow uplink a receiver losing packets asks again before the last key frame has even left,
// and an encoder coding key frame after key frame sends several times its rate. A request that
// comes once the key frame answering the last one has left, though, shows the receiver did not
// get that one whole (the SFU passes a request on only once the last one's key frame reached
// it, or a second went by): it waits only the usual interval, not the spacing, which had made
// each freeze at a fifth lost both ways 450 to 500 ms longer per key frame that came broken. Pure: the caller passes the time and runs the
// deferred request when told.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  // otherwise); `key_frame_left` is when the layer's last key frame was out whole (its coding
  // time and its size at the layer's rate), if it has one. A request that brings a deferred
  // one forward answers kScheduleLater again, for the earlier time.
  Action on_request(std::uint32_t layer, Clock::time_point now,
                    std::chrono::milliseconds spacing = std::chrono::milliseconds(0),
                    std::optional<Clock::time_point> key_frame_left = std::nullopt);
  Clock::time_point deferred_at(std::uint32_t layer) const;
  // The deferred time has come: true when a key frame is due now (false for a call meant for a
  // time since brought forward).
  bool on_deferred(std::uint32_t layer, Clock::time_point now);

 private:
  struct LayerState {
    Clock::time_point last_sent{};
    bool sent_once = false;
    bool deferred = false;
    Clock::time_point due{};  // the deferred request's time
    std::chrono::milliseconds interval{0};
  };
  std::chrono::milliseconds interval_;
  std::unordered_map<std::uint32_t, LayerState> layers_;
};

}  // namespace ploxa::webrtc
