// How much of the estimate retransmissions may take.
//
// When a limit comes the first second's losses are asked for again, and again whenever a
// retransmission is lost in turn (behind 300 kbit/s the SFU asked for 6 to 9 Mbit/s of them):
// unbounded, they filled a narrow link for seconds while the picture's own packets, key frames
// included, were dropped behind them. Retransmissions over the last second may take a quarter
// of the estimate; one beyond it is not sent (the receiver asks again, or for a key frame).
// What they take is kept off the encoders' budget, so media and repairs together stay within
// the estimate. With half, behind 300 kbit/s the audio and the repairs left the picture's
// encoder at its floor, and the estimate followed down what little it sent.
//
// Pure and single-threaded; times in microseconds on one monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace ploxa::webrtc {

class RetransmissionBudget {
 public:
  static constexpr double kShare = 0.25;
  static constexpr std::int64_t kWindowUs = 1'000'000;

  // A retransmission of `bytes` (on the wire) is due now: whether it may be sent; if so it is
  // counted. All may go until there is an estimate.
  bool admit(std::int64_t now_us, std::size_t bytes, std::optional<double> estimate_bps);
  // The retransmissions sent over the last second, in bits per second.
  double rate_bps(std::int64_t now_us);

 private:
  void forget_before(std::int64_t now_us);

  std::deque<std::pair<std::int64_t, std::size_t>> sent_;  // (when, bytes)
  std::size_t bytes_ = 0;                                  // of `sent_`
};

}  // namespace ploxa::webrtc
