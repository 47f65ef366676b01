// Stepping a layer's picture size for its frame rate; see resolution_adapter.h.
#include "resolution_adapter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ploxa::webrtc {

bool ResolutionAdapter::on_period(std::uint64_t frames_in, std::uint64_t frames_out,
                                  double rate_bps, bool key_frame_lately, double fed_share) {
  const bool stalled = stall_.skip(fed_share);
  // A period short of frames just before a starved one was the stall's start: its frames
  // dropped count for nothing.
  if (fed_share < StallPeriods::kStarvedShare && last_fed_share_ < StallPeriods::kShortShare)
    dropping_periods_ = 0;
  last_fed_share_ = fed_share;
  if (settle_ > 0) {
    --settle_;
    return false;
  }
  if (stalled || frames_in < kMinFrames) return false;
  const double kept = static_cast<double>(frames_out) / static_cast<double>(frames_in);
  const bool dropping = kept < kKeptShare;
  // The better of two periods in a row: one may carry a passing cost.
  best_kept_ = dropping_periods_ > 0 ? std::max(best_kept_, kept) : kept;
  dropping_periods_ = dropping ? dropping_periods_ + 1 : 0;
  // One period can be a passing cost (a key frame the receiver asked for, whose cost drains
  // the encoder's buffer for a while); two in a row, a failed trial or hardly any frame kept
  // with no key frame lately are not.
  const bool severe = kept < kSevereShare && !key_frame_lately;
  const bool step_down = dropping && (dropping_periods_ >= 2 || trial_ || severe);
  if (step_down && step_ + 1 < std::size(kSteps)) {
    // A trial step up that costs frames again: the next trial waits twice as long.
    if (trial_ || trial_periods_ > 0)
      retry_periods_ = std::min(2 * retry_periods_, kMaxRetryPeriods);
    trial_periods_ = 0;
    // A picture's cost goes with its pixels: the scale at which the share kept (the better
    // of the periods that showed it) would have been enough, and at least one step; a trial
    // goes back one step.
    const double shown = severe ? kept : best_kept_;
    const double wanted =
        trial_ ? 0 : kSteps[step_] * std::sqrt(kKeptShare / std::max(shown, 0.01));
    do {
      down_at_bps_.push_back(rate_bps);
      ++step_;
    } while (step_ + 1 < std::size(kSteps) && kSteps[step_] < wanted);
    trial_ = false;
    return changed();
  }
  // The larger picture held its first period; held for the trial's whole time, trials go back
  // to their pace.
  trial_ = false;
  if (trial_periods_ > 0 && --trial_periods_ == 0) retry_periods_ = kRetryPeriods;
  comfortable_ = kept >= kComfortableShare ? comfortable_ + 1 : 0;
  const bool grown = step_ > 0 && !dropping && rate_bps >= kUpMargin * down_at_bps_.back();
  // Frames kept with room to spare for a while: the step may have come from a passing cost
  // (a key frame, a scene that calmed down) and is tried again.
  const bool retry = step_ > 0 && comfortable_ >= retry_periods_;
  if (grown || retry) {
    trial_ = !grown;
    trial_periods_ = trial_ ? kTrialPeriods : 0;
    down_at_bps_.pop_back();
    --step_;
    return changed();
  }
  return false;
}

bool ResolutionAdapter::changed() {
  settle_ = kSettlePeriods;
  comfortable_ = 0;
  dropping_periods_ = 0;
  return true;
}

void ResolutionAdapter::hold() {
  settle_ = std::max(settle_, kSettlePeriods);
  comfortable_ = 0;
  dropping_periods_ = 0;
}

void ResolutionAdapter::reset() {
  hold();  // the host's new size starts the encoder over too
  step_ = 0;
  trial_ = false;
  trial_periods_ = 0;
  retry_periods_ = kRetryPeriods;
  down_at_bps_.clear();
}

}  // namespace ploxa::webrtc
