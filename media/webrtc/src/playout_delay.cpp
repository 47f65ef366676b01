#include "playout_delay.h"

#include <algorithm>
#include <cmath>

namespace ploxa::webrtc {
namespace {

// How fast the histogram forgets: a packet's weight halves in about this time.
constexpr double kHalfLifeSeconds = 4.0;
// Packets counted before the first target: one early outlier sets nothing.
constexpr double kEnoughWeight = 20.0;
// Latencies go in steps of this, and a lower target must be this far below to be taken.
constexpr std::chrono::milliseconds kStep{10};
constexpr std::chrono::milliseconds kFallBy{30};

std::chrono::milliseconds round_up(double ms) {
  const auto steps = static_cast<std::int64_t>(std::ceil(ms / static_cast<double>(kStep.count())));
  return kStep * steps;
}

}  // namespace

std::optional<std::chrono::milliseconds> PlayoutDelay::on_packet(Clock::time_point arrival,
                                                                 std::uint32_t rtp_timestamp,
                                                                 int clock_rate) {
  if (clock_rate <= 0) return std::nullopt;
  if (clock_rate != clock_rate_) {
    // Another format's clock: its transits are not comparable with the earlier ones.
    clock_rate_ = clock_rate;
    last_rtp_.reset();
    shortest_.clear();
  }
  std::int64_t rtp = rtp_timestamp;
  if (last_rtp_) {
    rtp = *last_rtp_ + static_cast<std::int32_t>(
                           rtp_timestamp - static_cast<std::uint32_t>(*last_rtp_ & 0xffffffff));
  }
  // Behind a later packet's time: retransmitted, or overtaken on the way.
  const bool overtaken = last_rtp_ && rtp < *last_rtp_;
  // The newest entry is always the previous packet's.
  const Clock::time_point previous_arrival = shortest_.empty() ? arrival : shortest_.back().first;
  last_rtp_ = std::max(rtp, last_rtp_.value_or(rtp));
  const double arrival_ms =
      std::chrono::duration<double, std::milli>(arrival.time_since_epoch()).count();
  const double transit =
      arrival_ms - static_cast<double>(rtp) * 1000.0 / static_cast<double>(clock_rate);

  while (!shortest_.empty() && shortest_.back().second >= transit) shortest_.pop_back();
  shortest_.emplace_back(arrival, transit);
  while (shortest_.front().first < arrival - kWindow) shortest_.pop_front();
  const double variation = transit - shortest_.front().second;

  const double elapsed =
      std::chrono::duration<double>(std::max(arrival, previous_arrival) - previous_arrival).count();
  const double keep = std::exp2(-elapsed / kHalfLifeSeconds);
  for (auto& w : histogram_) w *= keep;
  weight_ = weight_ * keep + 1.0;
  const auto bucket = std::min(kBuckets - 1, static_cast<std::size_t>(variation / kBucketMs));
  histogram_[bucket] += 1.0;
  if (weight_ < kEnoughWeight) return std::nullopt;

  // The peak this packet calls for.
  const double needs =
      variation +
      static_cast<double>(
          (overtaken ? repair_margin_ - kMargin : std::chrono::milliseconds{0}).count());
  if (needs + static_cast<double>(kMargin.count()) > static_cast<double>(target_.count())) {
    peak_ = std::max(peak_, needs);
    peak_until_ = arrival + kPeakHold;
  } else if (peak_ > 0 && needs + static_cast<double>(kStep.count()) >= peak_) {
    // Still called for: held longer, not let fall and rise again.
    peak_until_ = arrival + kPeakHold;
  } else if (arrival >= peak_until_) {
    peak_ = 0;
  }
  const double needed = std::max(static_cast<double>(covering().count()), peak_);
  const auto wanted =
      std::clamp(round_up(needed + static_cast<double>(kMargin.count())), floor_, ceiling_);
  // Down only when well below, or back to the floor: the path is calm again.
  if (wanted > target_ || (wanted < target_ && (wanted + kFallBy <= target_ || wanted == floor_))) {
    target_ = wanted;
    return target_;
  }
  return std::nullopt;
}

std::chrono::milliseconds PlayoutDelay::covering() const {
  double sum = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    sum += histogram_[i];
    if (sum >= kCoverage * weight_) {
      return std::chrono::milliseconds(static_cast<std::int64_t>((i + 1) * kBucketMs));
    }
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(kBuckets * kBucketMs));
}

}  // namespace ploxa::webrtc
