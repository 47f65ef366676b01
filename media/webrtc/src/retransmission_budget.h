// How much of the estimate retransmissions may take.
//
// When a limit comes the first second's losses are asked for again, and again whenever a
// retransmission is lost in turn (behind 300 kbit/s the SFU asked for 6 to 9 Mbit/s of them):
// unbounded, they filled a narrow link for seconds while the picture's own packets, key frames
// included, were dropped behind them. Retransmissions over the last second may take a share of
// the estimate; one beyond it is not sent (the receiver asks again, or for a key frame). What
// they take is kept off the encoders' budget, so media and repairs together stay within the
// estimate.
//
// The share is a quarter while a queue builds (losses from a full queue are the link's limit:
// with half, behind 300 kbit/s the audio and the repairs left the picture's encoder at its
// floor, and the estimate followed down what little it sent). Without a queue the losses are
// the path's own, and at 20 % the first resends, a fifth of them lost again, need a quarter to a
// third of the media: a quarter turned away repairs the receiver was still waiting for. There
// the share is twice the loss reported over the last second, from a quarter up to a half.
//
// Pure and single-threaded; times in microseconds on one monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "bandwidth_estimator.h"

namespace ploxa::webrtc {

class RetransmissionBudget {
 public:
  static constexpr double kShare = 0.25;      // behind a queue, or with little loss
  static constexpr double kMostShare = 0.5;   // with loss and no queue
  static constexpr double kLossMargin = 2.0;  // the share per loss, without a queue
  static constexpr std::int64_t kWindowUs = 1'000'000;
  // How long a queue seen building keeps the share at its least: a narrow link's queue fills
  // and drains in turn.
  static constexpr std::int64_t kQueueMemoryUs = 3'000'000;

  // A retransmission of `bytes` (on the wire) is due now: whether it may be sent; if so it is
  // counted. All may go until there is an estimate.
  bool admit(std::int64_t now_us, std::size_t bytes, std::optional<double> estimate_bps);
  // A report's packets received now, and whether the estimate sees a queue building.
  void on_feedback(std::int64_t now_us, std::span<const PacketFeedback> packets,
                   bool queue_building);
  // The share of the estimate retransmissions may take now.
  double share(std::int64_t now_us);
  // The retransmissions sent over the last second, in bits per second.
  double rate_bps(std::int64_t now_us);

 private:
  void forget_before(std::int64_t now_us);

  std::deque<std::pair<std::int64_t, std::size_t>> sent_;  // (when, bytes)
  std::size_t bytes_ = 0;                                  // of `sent_`
  // One entry a report, not a packet: a report carries dozens.
  struct Report {
    std::int64_t when_us;
    std::size_t lost;
    std::size_t packets;
  };
  std::deque<Report> reported_;
  std::size_t lost_ = 0;            // of `reported_`
  std::size_t reported_count_ = 0;  // packets of `reported_`
  std::optional<std::int64_t> queue_seen_us_;
};

}  // namespace ploxa::webrtc
