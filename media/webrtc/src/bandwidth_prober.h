// When to probe the uplink beyond what the media sends, and how to pace the probe.
//
// The estimate grows only slowly from what the link carried, and the media sends less than
// the estimate while the allocation keeps layers paused: after a limit is lifted nothing would
// show the link is wider. So while the senders want more than the estimate, a short cluster of
// padding packets goes out every so often at twice the estimate (or half again what they want,
// if less): its arrival rate is what the link can carry, up to that target. A cluster
// that raised the estimate is followed soon by the next; otherwise probing waits, since each
// cluster adds a little queue to a link that is full. Layers that run under their caps fill
// the estimate themselves, and probing a link they fill only builds its queue: for them the
// link is probed only once congestion has not held the estimate down for a while (a limit
// lifted); then up to where the estimate stands without congestion, whatever the senders ask,
// since a sender whose caps follow the estimate (the adaptive layers' single layer) never asks
// for more than it. A paused layer sends nothing, and is probed for regardless; so is a link
// whose estimate a cluster raised lately and that the senders use well under it
// (application-limited): a queue or a loss seen on what little they send does not undo the
// cluster's reading. (While the estimate falls after a limit came, the senders also use well
// under it, but it stands on nothing shown lately, and a cluster would only fill the queue.)
// Congestion that keeps coming back (a small queue elsewhere on the path every few seconds, or
// jitter taken for one) would hold that probing back for good, the estimate creeping up from
// the limit it was lifted from: once it has lasted `kSteadyIntervalUs`, the link is probed while
// the estimate stands (nothing held it down for `kSteadyUs` and no queue is building), no more
// often than that, or than the usual interval while clusters raise the estimate. Under a limit
// that holds, that is a cluster every few seconds that raises nothing.
// A shaper's burst can pass a cluster at any rate: a raised estimate that falls back soon after
// to what the senders use makes probing wait twice as long, up to a few seconds, until a raised
// one holds (one cut while they still use well under it came from a queue on their little
// traffic, not from the link).
//
// The padding is sent beside the media's packets: each time one passes, the cluster's packets
// due by then go out, so a cluster is paced as finely as the media's packets come.
//
// Pure and single-threaded; times in microseconds on one monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "bandwidth_estimator.h"

namespace ploxa::webrtc {

struct ProbeCluster {
  int id = 0;
  double target_bps = 0;
  int packets = 0;  // how many padding packets it holds
};

struct PaddingDue {
  std::optional<ProbeCluster> started;  // a cluster begun at this call
  int cluster = -1;                     // the cluster the sizes belong to
  std::vector<std::size_t> sizes;       // padding bytes of each packet to send now
};

class BandwidthProber {
 public:
  static constexpr std::int64_t kClusterUs = 30'000;
  static constexpr int kMinPackets = 5;
  // Padding bytes in one packet: the padding length is one byte.
  static constexpr std::size_t kMaxPadding = 255;
  static constexpr std::size_t kMinPadding = 50;
  // After a cluster that raised the estimate, and after one that did not.
  static constexpr std::int64_t kSoonUs = 300'000;
  static constexpr std::int64_t kIntervalUs = 1'500'000;
  static constexpr std::int64_t kMaxIntervalUs = 3'000'000;
  // The most of the estimate the padding takes over time: a cluster at twice it, the next no
  // sooner than `kSoonUs` after.
  static constexpr double kMostPaddingShare =
      2.0 * static_cast<double>(kClusterUs) / static_cast<double>(kClusterUs + kSoonUs);
  // How long an estimate a cluster raised must hold to count as a true reading.
  static constexpr std::int64_t kTrialUs = 2'000'000;
  // How long after congestion held the estimate down a link the senders fill is not probed.
  static constexpr std::int64_t kQuietUs = 3'000'000;
  // Congestion that keeps coming back within `kQuietUs` (a queue elsewhere on the path now and
  // then, a few lost packets) would hold probing back for good: once it has lasted this long,
  // the link is probed this often at most, while its estimate stands (nothing held it down for
  // `kSteadyUs` and no queue is building).
  static constexpr std::int64_t kSteadyIntervalUs = 5'000'000;
  static constexpr std::int64_t kSteadyUs = 1'000'000;
  // What arrived under this share of the estimate: the senders do not fill it.
  static constexpr double kApplicationLimited = 0.65;

  // What the senders would send with no limit (bits per second, headers included), and
  // whether the allocation keeps a layer paused.
  void set_demand(double bps, bool layer_paused) {
    demand_bps_ = bps;
    layer_paused_ = layer_paused;
  }
  // A media packet is being sent now, with the estimate as it stands, whether congestion held
  // it down lately and whether the senders use well under it.
  PaddingDue on_packet(std::int64_t now_us, std::optional<double> estimate_bps,
                       bool congested_lately = false, bool application_limited = false) {
    return step(now_us, estimate_bps, congested_lately, application_limited, 0);
  }
  // The same, with the estimator's state: whether congestion holds probing back, and how far a
  // link it does not hold back is probed.
  PaddingDue on_packet(std::int64_t now_us, const BandwidthEstimator& estimator);

  // A padding packet of `bytes` (on the wire) left now.
  void on_padding_sent(std::int64_t now_us, std::size_t bytes);
  // The padding sent over the last second, in bits per second: like retransmissions, kept off
  // the encoders' share, or media and padding together overran the estimate (behind a 300
  // kbit/s uplink with the top layer paused, 5 to 18 kbit/s of padding on top of media that
  // already filled the estimate).
  double padding_bps(std::int64_t now_us);

 private:
  struct Active {
    ProbeCluster cluster;
    std::int64_t start_us = 0;
    std::size_t padding = 0;  // bytes of each packet
    int sent = 0;
  };
  struct Trial {
    std::int64_t at_us = 0;
    double raised_bps = 0;
  };
  PaddingDue step(std::int64_t now_us, std::optional<double> estimate_bps, bool congested_lately,
                  bool application_limited, double recovery_bps);
  bool start(std::int64_t now_us, double estimate_bps, double demand_bps);
  void judge(std::int64_t now_us, double estimate_bps, bool application_limited);

  bool congested_lately(std::int64_t now_us, const BandwidthEstimator& estimator,
                        bool application_limited);

  std::optional<std::int64_t> raised_at_us_;  // when a cluster last raised the estimate
  // The congestion under way: when it began, and the last time it held the estimate down.
  std::optional<std::int64_t> congested_since_us_;
  std::optional<std::int64_t> last_decrease_us_;
  double demand_bps_ = 0;
  bool layer_paused_ = false;
  int next_id_ = 0;
  std::optional<Active> active_;
  std::optional<std::int64_t> last_end_us_;
  double last_start_estimate_ = 0;
  std::int64_t interval_us_ = kIntervalUs;
  std::optional<Trial> trial_;
  std::deque<std::pair<std::int64_t, std::size_t>> padding_sent_;  // (when, bytes)
  std::size_t padding_bytes_ = 0;                                  // of `padding_sent_`
};

}  // namespace ploxa::webrtc
