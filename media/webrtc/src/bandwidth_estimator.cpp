#include "bandwidth_estimator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ploxa::webrtc {
namespace {

constexpr std::int64_t kGroupSpanUs = 5'000;
// How long a burst of arrivals may go on joining one group: a queue that drains fast is still
// seen draining.
constexpr std::int64_t kBurstSpanUs = 100'000;
constexpr std::int64_t kRateWindowUs = 1'000'000;
constexpr std::size_t kTrendWindow = 20;
constexpr double kSmoothing = 0.9;
constexpr double kTrendGain = 4.0;
constexpr double kOveruseTimeMs = 10.0;
constexpr double kThresholdUp = 0.0087;
constexpr double kThresholdDown = 0.039;
constexpr double kDecrease = 0.85;
constexpr double kIncreasePerSecond = 1.08;
constexpr double kLossHigh = 0.10;
constexpr double kLossLow = 0.02;
// How much the loss share must grow past the one of the last cut for another: twice, beyond
// the spread of a second's share at random (20 % of 150 packets: 3 points either way).
constexpr double kLossRise = 2.0;
constexpr double kMinimumBps = 10'000;
// Feedback that comes after this long without any follows an outage (the path or the way back
// was down).
constexpr std::int64_t kFeedbackSilenceUs = 1'000'000;
// A probe whose packets mostly went missing says nothing; an old one whose feedback never came
// is dropped.
constexpr double kProbeReceived = 0.8;
constexpr std::size_t kProbesKept = 4;
// A short cluster overstates what the link sustains: a shaper's burst or an empty queue takes
// it at any rate. What the estimate takes from it.
constexpr double kProbeMargin = 0.75;

// Least-squares slope of delay over arrival time.
double slope(const std::deque<std::pair<double, double>>& points) {
  double mean_x = 0;
  double mean_y = 0;
  for (const auto& [x, y] : points) {
    mean_x += x;
    mean_y += y;
  }
  mean_x /= static_cast<double>(points.size());
  mean_y /= static_cast<double>(points.size());
  double num = 0;
  double den = 0;
  for (const auto& [x, y] : points) {
    num += (x - mean_x) * (y - mean_y);
    den += (x - mean_x) * (x - mean_x);
  }
  return den == 0 ? 0 : num / den;
}

}  // namespace

void BandwidthEstimator::on_feedback(std::int64_t now_us, std::span<const PacketFeedback> packets) {
  if (last_feedback_us_ && now_us - *last_feedback_us_ >= kFeedbackSilenceUs) start_over(now_us);
  last_feedback_us_ = now_us;
  if (!first_feedback_us_) first_feedback_us_ = now_us;
  for (const PacketFeedback& p : packets) {
    const bool lost = !p.arrival_time_us.has_value();
    if (!lost || p.send_time_us >= outage_sent_before_us_) outcomes_.push_back({now_us, lost});
    if (p.arrival_time_us) add_arrival(p);
    if (p.probe_cluster >= 0) add_probe_feedback(p);
  }
  // Feedback comes in sequence order: a cluster this report did not reach again is as
  // complete as it will be (a packet it never mentions was not sent).
  for (Probe& probe : probes_)
    if (probe.reported > 0 && probe.reported == probe.reported_before)
      probe.packets = probe.reported;
  for (Probe& probe : probes_) probe.reported_before = probe.reported;
  while (!outcomes_.empty() && outcomes_.front().at_us <= now_us - kRateWindowUs)
    outcomes_.pop_front();
  if (!arrivals_.empty()) {
    const std::int64_t latest = arrivals_.back().arrival_us;
    while (arrivals_.front().arrival_us <= latest - kRateWindowUs) arrivals_.pop_front();
  }
  if (now_us - *first_feedback_us_ >= kRateWindowUs) {
    double bytes = 0;
    for (const Arrival& a : arrivals_) bytes += static_cast<double>(a.size);
    acknowledged_bps_ = bytes * 8e6 / static_cast<double>(kRateWindowUs);
  }
  update_rate(now_us);
  apply_probes();
}

// The packets lost to an outage say nothing of congestion, nor does what arrived since it ended
// of what the link carries: the loss and rate windows start over, and the estimate holds.
void BandwidthEstimator::start_over(std::int64_t now_us) {
  outage_sent_before_us_ = now_us;
  outcomes_.clear();
  arrivals_.clear();
  acknowledged_bps_.reset();
  first_feedback_us_.reset();
  last_rate_update_us_.reset();
  current_.reset();
  previous_.reset();
}

void BandwidthEstimator::on_probe_sent(int cluster, double target_bps, int packets) {
  if (probes_.size() == kProbesKept) probes_.pop_front();
  probes_.push_back({.id = cluster, .target_bps = target_bps, .packets = packets});
}

void BandwidthEstimator::add_probe_feedback(const PacketFeedback& p) {
  const auto probe = std::find_if(probes_.begin(), probes_.end(),
                                  [&](const Probe& c) { return c.id == p.probe_cluster; });
  if (probe == probes_.end()) return;
  ++probe->reported;
  if (!p.arrival_time_us) return;
  const std::int64_t arrival = *p.arrival_time_us;
  if (probe->received++ == 0) {
    probe->first_send_us = probe->last_send_us = p.send_time_us;
    probe->first_arrival_us = probe->last_arrival_us = arrival;
    probe->first_size = probe->last_size = p.size;
  }
  probe->first_send_us = std::min(probe->first_send_us, p.send_time_us);
  if (p.send_time_us >= probe->last_send_us) {
    probe->last_send_us = p.send_time_us;
    probe->last_size = p.size;
  }
  if (arrival < probe->first_arrival_us) {
    probe->first_arrival_us = arrival;
    probe->first_size = p.size;
  }
  probe->last_arrival_us = std::max(probe->last_arrival_us, arrival);
  probe->bytes += p.size;
}

void BandwidthEstimator::apply_probes() {
  for (auto it = probes_.begin(); it != probes_.end();) {
    if (it->reported < it->packets) {
      ++it;
      continue;
    }
    const Probe probe = *it;
    it = probes_.erase(it);
    if (!estimate_bps_ || usage_ == BandwidthUsage::kOverusing) continue;
    if (probe.received < 2 || probe.received < kProbeReceived * probe.packets) continue;
    // Bytes over the span they took; a span too short to measure bounds nothing.
    const auto rate = [](std::size_t bytes, std::int64_t span_us) {
      return span_us > 0 ? static_cast<double>(bytes) * 8e6 / static_cast<double>(span_us)
                         : std::numeric_limits<double>::infinity();
    };
    const double sent =
        rate(probe.bytes - probe.last_size, probe.last_send_us - probe.first_send_us);
    const double arrived =
        rate(probe.bytes - probe.first_size, probe.last_arrival_us - probe.first_arrival_us);
    const double proven = kProbeMargin * std::min({sent, arrived, probe.target_bps});
    estimate_bps_ = std::max(*estimate_bps_, proven);
    if (delay_limit_bps_) delay_limit_bps_ = std::max(*delay_limit_bps_, proven);
    if (loss_limit_bps_) loss_limit_bps_ = std::max(*loss_limit_bps_, proven);
  }
}

void BandwidthEstimator::add_arrival(const PacketFeedback& p) {
  const std::int64_t arrival = *p.arrival_time_us;
  // Arrivals are kept in arrival order for the rate: a reordered packet goes to its place.
  auto at = arrivals_.end();
  while (at != arrivals_.begin() && std::prev(at)->arrival_us > arrival) --at;
  arrivals_.insert(at, {arrival, p.size});

  if (!current_) {
    current_ = Group{p.send_time_us, p.send_time_us, arrival};
    return;
  }
  // A packet sent before the current group began (reordered) says nothing of the trend.
  if (p.send_time_us < current_->first_send_us) return;
  // Packets that come in a burst, closer together than they were sent, waited together
  // somewhere (a stalled thread or socket on the way) and were let go at once: no queue at a
  // link lets them out faster than it takes them. They join the group, up to a bound, so that
  // the wait they share reads once, by its last packet, rather than as a climb.
  const std::int64_t gap_us = arrival - current_->last_arrival_us;
  const std::int64_t burst_from = current_->burst_from_us.value_or(current_->last_arrival_us);
  const bool burst = gap_us <= kGroupSpanUs && gap_us < p.send_time_us - current_->last_send_us &&
                     arrival - burst_from <= kBurstSpanUs;
  if (p.send_time_us - current_->first_send_us <= kGroupSpanUs || burst) {
    if (burst && !current_->burst_from_us) current_->burst_from_us = current_->last_arrival_us;
    current_->last_send_us = std::max(current_->last_send_us, p.send_time_us);
    current_->last_arrival_us = std::max(current_->last_arrival_us, arrival);
    return;
  }
  if (previous_) {
    const double arrival_delta =
        static_cast<double>(current_->last_arrival_us - previous_->last_arrival_us);
    const double send_delta = static_cast<double>(current_->last_send_us - previous_->last_send_us);
    on_group_delta((arrival_delta - send_delta) / 1000.0, current_->last_arrival_us);
  }
  previous_ = current_;
  current_ = Group{p.send_time_us, p.send_time_us, arrival};
}

void BandwidthEstimator::on_group_delta(double delay_delta_ms, std::int64_t arrival_us) {
  if (!first_arrival_us_) first_arrival_us_ = arrival_us;
  deltas_ = std::min(deltas_ + 1, 1000);
  accumulated_delay_ms_ += delay_delta_ms;
  smoothed_delay_ms_ = kSmoothing * smoothed_delay_ms_ + (1 - kSmoothing) * accumulated_delay_ms_;
  window_.emplace_back(static_cast<double>(arrival_us - *first_arrival_us_) / 1000.0,
                       smoothed_delay_ms_);
  if (window_.size() > kTrendWindow) window_.pop_front();
  const double trend = window_.size() == kTrendWindow ? slope(window_) : previous_trend_;
  const double interval_ms =
      last_update_arrival_us_ ? static_cast<double>(arrival_us - *last_update_arrival_us_) / 1000.0
                              : 0;
  last_update_arrival_us_ = arrival_us;
  detect(trend, interval_ms);
}

void BandwidthEstimator::detect(double trend, double interval_ms) {
  if (deltas_ < 2) return;
  const double modified = std::min(deltas_, 60) * trend * kTrendGain;
  if (modified > threshold_ms_) {
    overuse_time_ms_ = overuse_count_ == 0 ? interval_ms / 2 : overuse_time_ms_ + interval_ms;
    ++overuse_count_;
    // A slope that has stopped growing is a queue that has stopped growing.
    if (overuse_time_ms_ > kOveruseTimeMs && overuse_count_ > 1 && trend >= previous_trend_) {
      overuse_time_ms_ = 0;
      overuse_count_ = 0;
      usage_ = BandwidthUsage::kOverusing;
    }
  } else if (modified < -threshold_ms_) {
    overuse_count_ = 0;
    usage_ = BandwidthUsage::kUnderusing;
  } else {
    overuse_count_ = 0;
    usage_ = BandwidthUsage::kNormal;
  }
  previous_trend_ = trend;
  // The threshold follows the trend slowly, so that steady jitter is not taken for a queue;
  // a spike far above it is not followed at all.
  const double magnitude = std::abs(modified);
  if (magnitude <= threshold_ms_ + 15) {
    const double k = magnitude < threshold_ms_ ? kThresholdDown : kThresholdUp;
    threshold_ms_ += k * (magnitude - threshold_ms_) * std::min(interval_ms, 100.0);
    threshold_ms_ = std::clamp(threshold_ms_, 6.0, 600.0);
  }
}

void BandwidthEstimator::update_rate(std::int64_t now_us) {
  if (!acknowledged_bps_) return;
  const double acked = *acknowledged_bps_;
  std::size_t lost = 0;
  for (const Outcome& o : outcomes_) lost += o.lost ? 1 : 0;
  const double loss =
      outcomes_.empty() ? 0 : static_cast<double>(lost) / static_cast<double>(outcomes_.size());
  const double seconds =
      last_rate_update_us_
          ? std::clamp(static_cast<double>(now_us - *last_rate_update_us_) / 1e6, 0.0, 1.0)
          : 0;
  last_rate_update_us_ = now_us;
  const bool overusing = usage_ == BandwidthUsage::kOverusing;
  // A sender that needs little (a still picture) says nothing of what the link could carry:
  // until congestion shows, the estimate may stand at the figure the adaptive layers assume
  // without one.
  const double cap = *ceiling_bps();
  if (!estimate_bps_) estimate_bps_ = cap;
  const auto grow = [&](double limit) {
    limit = std::max(limit, acked);
    return limit < cap ? std::min(limit * std::pow(kIncreasePerSecond, seconds), cap) : limit;
  };
  // Delay and loss each hold their own limit. Loss between the two thresholds holds the loss
  // limit but not the delay one: on a path that drops a steady few percent without queueing,
  // one overuse cut (or one reading of jitter taken for a queue) otherwise stood for good,
  // and each later cut went lower still.
  double delay_limit = delay_limit_bps_.value_or(*estimate_bps_);
  double loss_limit = loss_limit_bps_.value_or(*estimate_bps_);
  if (overusing) {
    // A queue seen while the senders used far less than the estimate (layers paused, a probe's
    // or a key frame's queue) says the link is below the estimate, not below what they sent:
    // one report takes off at most 28 %, and a queue that lasts brings the limit to 85 % of
    // the acknowledged rate within a few reports. Cut to 85 % of that rate at once, a single
    // reading on a 1 Mbit/s link took the estimate from 757 to 354 kbit/s.
    delay_limit = std::min(delay_limit, kDecrease * std::max(acked, kDecrease * delay_limit));
    last_decrease_us_ = now_us;
  } else if (usage_ == BandwidthUsage::kNormal) {
    delay_limit = grow(delay_limit);
  }
  if (loss > kLossHigh) {
    // What arrived over a second lost throughout is what the link carried. Then the sender
    // comes down to it, and a link it overran drops less; a share that stays where it was is
    // the path's own, and each further cut to what arrived would take off that share again,
    // down to nothing (at 20 % random loss, 4 Mbit/s to 150 kbit/s in 3 s). So a cut comes once
    // in an episode of loss, and again only when the share has doubled since and the last cut
    // has had a window to show. A second that only began lossy, or a chance second above 10 %
    // at 5 % loss, says little of the link: what arrived in it was mostly sent before.
    if (!high_loss_since_) high_loss_since_ = now_us;
    const bool lasting = now_us - *high_loss_since_ >= kRateWindowUs;
    const bool settled = !loss_cut_ || now_us - loss_cut_->at_us >= kRateWindowUs;
    if (lasting && settled && (!loss_cut_ || loss > kLossRise * loss_cut_->share)) {
      loss_limit = std::min(loss_limit, acked);
      loss_cut_ = LossCut{now_us, loss};
    }
    low_loss_since_.reset();
    last_decrease_us_ = now_us;
  } else {
    high_loss_since_.reset();
    if (loss < kLossLow) {
      loss_limit = grow(loss_limit);
      // A second without loss ends the episode: the next loss is new.
      if (!low_loss_since_) low_loss_since_ = now_us;
      if (now_us - *low_loss_since_ >= kRateWindowUs) loss_cut_.reset();
    } else {
      low_loss_since_.reset();
    }
  }
  delay_limit_bps_ = std::max(delay_limit, kMinimumBps);
  loss_limit_bps_ = std::max(loss_limit, kMinimumBps);
  const double estimate = std::min(*delay_limit_bps_, *loss_limit_bps_);
  estimate_bps_ = std::max(estimate, kMinimumBps);
}

}  // namespace ploxa::webrtc
