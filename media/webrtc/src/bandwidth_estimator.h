// A send-side estimate of the bandwidth the connection offers, from transport-wide feedback.
//
// The remote end reports, for each packet we sent with a transport-wide sequence number, when
// it arrived or that it did not. From those reports the estimator keeps one figure in bits per
// second, in the manner of the published Google congestion control:
// - delay: packets sent within 5 ms form a group, and a packet that arrives within 5 ms of a
//   group's last, sooner after it than it was sent, joins it (a burst let go at once after a
//   stall on the way, which no queue at a link does; up to 100 ms of arrivals); the growth of
//   one-way delay between groups is accumulated, smoothed and fitted with a line over the last
//   20 groups; a slope above an adaptive threshold for more than 10 ms is overuse (a queue
//   building at the bottleneck);
// - loss: the share of the last second's packets reported lost;
// - the acknowledged rate: bytes that arrived over the last second, which is what the link
//   carried.
// Feedback after a second or more without any follows an outage: the packets lost to it are not
// counted and the loss and rate windows start over, the estimate holding meanwhile.
// The estimate is the lower of two limits. The delay limit drops to 85 % of the acknowledged
// rate on overuse, by no more than 28 % a report (a sender far under the estimate says little
// of the link by what it sent), and, while the delay is normal, is at least the acknowledged
// rate and grows by 8 % a second; the loss limit goes no higher than the acknowledged rate once
// more than 10 % loss has lasted a second (once in an episode of loss, unless the loss share
// doubles: a share that does not fall once the sender has come down is the path's own) and,
// under 2 %, grows the same way; each holds otherwise. Growth stops at 4 Mbit/s or twice the
// acknowledged rate plus 100 kbit/s, whichever is higher. So a steady loss
// between 2 and 10 % holds the rate it was sent at without keeping a delay cut for good. Both
// start at that ceiling: a
// sender that needs little says nothing of what the link could carry, so without congestion the
// estimate stays where the adaptive layers would stand without one.
// - probes: a cluster of padding sent at a target rate (see bandwidth_prober.h) arrives at what
//   the link can carry; once most of it is reported, the lower of its send and arrival rates,
//   no more than the target, raises the estimate to three quarters of it if that is higher.
//
// Pure and single-threaded: times are given by the caller (microseconds on one monotonic
// clock, send and arrival times each on their own clock). `TwccFeedback` (twcc_feedback.h)
// turns RTCP transport-wide feedback into its input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>

namespace ploxa::webrtc {

struct PacketFeedback {
  std::int64_t send_time_us = 0;
  std::optional<std::int64_t> arrival_time_us;  // absent: reported lost
  std::size_t size = 0;                         // bytes of the RTP packet
  int probe_cluster = -1;                       // the probe it belongs to, if any
};

enum class BandwidthUsage { kNormal, kOverusing, kUnderusing };

class BandwidthEstimator {
 public:
  static constexpr double kHeadroomBps = 100'000;
  static constexpr double kUnprovenCeilingBps = 4'000'000;

  // A probe cluster about to be sent; its packets' feedback carries its id.
  void on_probe_sent(int cluster, double target_bps, int packets);
  // One report's packets, in sequence order; `now_us` is when the report came in.
  void on_feedback(std::int64_t now_us, std::span<const PacketFeedback> packets);
  // Absent until a second of feedback has been seen.
  std::optional<double> estimate_bps() const { return estimate_bps_; }
  BandwidthUsage usage() const { return usage_; }
  // When overuse or heavy loss last held the estimate down.
  std::optional<std::int64_t> last_decrease_us() const { return last_decrease_us_; }
  // Where the estimate stands without congestion: what it starts at, and what it grows to
  // while nothing holds it down; absent before a second of feedback.
  std::optional<double> ceiling_bps() const {
    if (!acknowledged_bps_) return std::nullopt;
    return std::max(2 * *acknowledged_bps_ + kHeadroomBps, kUnprovenCeilingBps);
  }
  // Bytes that arrived over the last second, in bits per second; absent before a second.
  std::optional<double> acknowledged_bps() const { return acknowledged_bps_; }

 private:
  struct Group {
    std::int64_t first_send_us = 0;
    std::int64_t last_send_us = 0;
    std::int64_t last_arrival_us = 0;
    std::optional<std::int64_t> burst_from_us;  // the arrival a burst that joined it followed
  };
  struct Arrival {
    std::int64_t arrival_us;
    std::size_t size;
  };
  struct Outcome {
    std::int64_t at_us;
    bool lost;
  };

  struct Probe {
    int id = 0;
    double target_bps = 0;
    int packets = 0;
    int reported = 0;
    int reported_before = 0;  // before the last report
    int received = 0;
    std::size_t bytes = 0;
    std::size_t first_size = 0;  // of the first arrival
    std::size_t last_size = 0;   // of the last sent
    std::int64_t first_send_us = 0;
    std::int64_t last_send_us = 0;
    std::int64_t first_arrival_us = 0;
    std::int64_t last_arrival_us = 0;
  };

  void add_probe_feedback(const PacketFeedback& p);
  void add_arrival(const PacketFeedback& p);
  void apply_probes();
  void on_group_delta(double delay_delta_ms, std::int64_t arrival_us);
  void detect(double trend, double interval_ms);
  void update_rate(std::int64_t now_us);
  void start_over(std::int64_t now_us);

  // Groups.
  std::optional<Group> current_;
  std::optional<Group> previous_;
  // Trend line.
  std::optional<std::int64_t> first_arrival_us_;
  double accumulated_delay_ms_ = 0;
  double smoothed_delay_ms_ = 0;
  std::deque<std::pair<double, double>> window_;  // (arrival ms, smoothed delay ms)
  int deltas_ = 0;
  std::optional<std::int64_t> last_update_arrival_us_;
  // Overuse detection.
  double threshold_ms_ = 12.5;
  double previous_trend_ = 0;
  double overuse_time_ms_ = 0;
  int overuse_count_ = 0;
  BandwidthUsage usage_ = BandwidthUsage::kNormal;
  // Rates and loss.
  std::deque<Arrival> arrivals_;
  std::deque<Outcome> outcomes_;
  std::optional<std::int64_t> first_feedback_us_;
  std::optional<std::int64_t> last_feedback_us_;
  // Losses of packets sent before this (during the last outage) are not counted.
  std::int64_t outage_sent_before_us_ = std::numeric_limits<std::int64_t>::min();
  std::optional<std::int64_t> last_rate_update_us_;
  std::optional<double> acknowledged_bps_;
  std::optional<double> estimate_bps_;  // the lower of the two limits below
  std::optional<double> delay_limit_bps_;
  std::optional<double> loss_limit_bps_;
  std::optional<std::int64_t> last_decrease_us_;
  // The last cut of the loss limit, while its episode of loss lasts: when, and at what share.
  struct LossCut {
    std::int64_t at_us;
    double share;
  };
  std::optional<LossCut> loss_cut_;
  std::optional<std::int64_t> high_loss_since_;  // the loss above 10 % since
  std::optional<std::int64_t> low_loss_since_;   // the loss under 2 % since
  // Probe clusters still waiting for their feedback, oldest first.
  std::deque<Probe> probes_;
};

}  // namespace ploxa::webrtc
