// Probing the uplink with padding; see bandwidth_prober.h.
#include "bandwidth_prober.h"

#include <algorithm>
#include <cmath>

namespace ploxa::webrtc {
namespace {

// Probing is worth it only while the senders want clearly more than the estimate.
constexpr double kHeldBack = 1.05;
// A cluster counts as having raised the estimate when it went this much above where it was.
constexpr double kRaised = 1.2;
// A cluster is followed soon once the estimate went this much above where it was. Sent at
// twice the estimate and taken in full by the link, a cluster raises it by half; but its
// padding leaves only beside the media's packets, and clusters go out at 75 to 95 % of their
// target: a tenth up is a cluster the link took at over 70 % of it.
constexpr double kFollowed = 1.1;
// A raised estimate that falls back this far within `kTrialUs` was a false reading.
constexpr double kFellBack = 0.8;

}  // namespace

bool BandwidthProber::start(std::int64_t now_us, double estimate_bps, double demand_bps) {
  if (demand_bps < kHeldBack * estimate_bps) return false;
  if (last_end_us_) {
    const bool raised = estimate_bps >= kFollowed * last_start_estimate_;
    const std::int64_t wait = raised ? kSoonUs : interval_us_;
    if (now_us < *last_end_us_ + wait) return false;
  }
  // Above what the senders want by enough that the estimate, which takes three quarters of
  // what a cluster shows, can reach it.
  const double target = std::min(2 * estimate_bps, 1.5 * demand_bps);
  const double bytes = target * static_cast<double>(kClusterUs) / 8e6;
  const std::size_t padding =
      std::clamp(static_cast<std::size_t>(bytes / kMinPackets), kMinPadding, kMaxPadding);
  Active a;
  a.cluster = {next_id_++, target,
               std::max(kMinPackets, static_cast<int>(std::ceil(bytes / padding)))};
  a.start_us = now_us;
  a.padding = padding;
  active_ = a;
  last_start_estimate_ = estimate_bps;
  return true;
}

// A shaper's burst lets a short cluster through at any rate, and the estimate it raised then
// falls back once the media uses it: probing waits longer after each such reading, and goes
// back to its pace once a raised estimate has held.
void BandwidthProber::judge(std::int64_t now_us, double estimate_bps, bool application_limited) {
  if (last_end_us_ && estimate_bps >= kFollowed * last_start_estimate_ &&
      (!raised_at_us_ || *raised_at_us_ < *last_end_us_))
    raised_at_us_ = now_us;
  if (last_end_us_ && !trial_ && estimate_bps >= kRaised * last_start_estimate_)
    trial_ = Trial{now_us, estimate_bps};
  if (!trial_) return;
  if (estimate_bps < kFellBack * trial_->raised_bps && !application_limited) {
    interval_us_ = std::min(2 * interval_us_, kMaxIntervalUs);
    trial_.reset();
  } else if (now_us - trial_->at_us > kTrialUs) {
    interval_us_ = kIntervalUs;
    trial_.reset();
  } else {
    trial_->raised_bps = std::max(trial_->raised_bps, estimate_bps);
  }
}

// Congestion seen this recently: a limit may still hold. Unless a cluster showed the link wider
// since, or lately while the senders use well under the estimate (a queue or a loss on their
// little traffic); or unless congestion that keeps coming back has let the estimate stand a
// while: then the link is probed now and then, or one small overuse every 2.5 s after a lifted
// limit held the estimate near the limit for good.
bool BandwidthProber::congested_lately(std::int64_t now_us, const BandwidthEstimator& estimator,
                                       bool application_limited) {
  const auto decrease = estimator.last_decrease_us();
  if (decrease && decrease != last_decrease_us_) {
    if (!last_decrease_us_ || *decrease - *last_decrease_us_ >= kQuietUs)
      congested_since_us_ = *decrease;
    last_decrease_us_ = decrease;
  }
  if (!decrease || now_us - *decrease >= kQuietUs) return false;
  const bool shown_lately = raised_at_us_ && now_us - *raised_at_us_ < kQuietUs;
  if (shown_lately && (application_limited || *raised_at_us_ > *decrease)) return false;
  const bool steady =
      estimator.usage() == BandwidthUsage::kNormal && now_us - *decrease >= kSteadyUs;
  // A cluster that raised the estimate lately showed the link wider: the next one waits only
  // the usual interval, whatever cut the estimate since (one read during overuse raises
  // nothing, so it is not the last cluster that tells).
  const bool raised = raised_at_us_ && now_us - *raised_at_us_ < kSteadyIntervalUs;
  const std::int64_t wait = raised ? interval_us_ : kSteadyIntervalUs;
  const bool lasted = now_us - *congested_since_us_ >= kSteadyIntervalUs &&
                      (!last_end_us_ || now_us - *last_end_us_ >= wait);
  return !(steady && lasted);
}

PaddingDue BandwidthProber::on_packet(std::int64_t now_us, const BandwidthEstimator& estimator) {
  const auto estimate = estimator.estimate_bps();
  const auto acknowledged = estimator.acknowledged_bps();
  const bool application_limited =
      estimate && acknowledged && *acknowledged < kApplicationLimited * *estimate;
  const bool congested = congested_lately(now_us, estimator, application_limited);
  const double recovery = congested ? 0 : estimator.ceiling_bps().value_or(0);
  return step(now_us, estimate, congested, application_limited, recovery);
}

void BandwidthProber::on_padding_sent(std::int64_t now_us, std::size_t bytes) {
  padding_sent_.emplace_back(now_us, bytes);
  padding_bytes_ += bytes;
}

double BandwidthProber::padding_bps(std::int64_t now_us) {
  constexpr std::int64_t kWindowUs = 1'000'000;
  while (!padding_sent_.empty() && padding_sent_.front().first <= now_us - kWindowUs) {
    padding_bytes_ -= padding_sent_.front().second;
    padding_sent_.pop_front();
  }
  return static_cast<double>(padding_bytes_) * 8e6 / static_cast<double>(kWindowUs);
}

PaddingDue BandwidthProber::step(std::int64_t now_us, std::optional<double> estimate_bps,
                                 bool congested_lately, bool application_limited,
                                 double recovery_bps) {
  PaddingDue out;
  if (estimate_bps) judge(now_us, *estimate_bps, application_limited);
  if (!active_) {
    if (!estimate_bps || (congested_lately && !layer_paused_)) return out;
    if (!start(now_us, *estimate_bps, std::max(demand_bps_, recovery_bps))) return out;
    out.started = active_->cluster;
  }
  Active& a = *active_;
  const double elapsed = static_cast<double>(std::max<std::int64_t>(now_us - a.start_us, 0));
  const int due =
      std::min(a.cluster.packets,
               1 + static_cast<int>(a.cluster.packets * elapsed / static_cast<double>(kClusterUs)));
  out.cluster = a.cluster.id;
  out.sizes.assign(static_cast<std::size_t>(std::max(due - a.sent, 0)), a.padding);
  a.sent = std::max(a.sent, due);
  if (a.sent >= a.cluster.packets) {
    last_end_us_ = now_us;
    active_.reset();
  }
  return out;
}

}  // namespace ploxa::webrtc
