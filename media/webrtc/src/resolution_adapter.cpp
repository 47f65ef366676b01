// Stepping a layer's picture size for its frame rate; see resolution_adapter.h.
#include "resolution_adapter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ploxa::webrtc {

bool ResolutionAdapter::on_period(std::uint64_t frames_in, std::uint64_t frames_out,
                                  double rate_bps) {
  if (settle_ > 0) {
    --settle_;
    return false;
  }
  if (frames_in < kMinFrames) return false;
  const double kept = static_cast<double>(frames_out) / static_cast<double>(frames_in);
  const bool dropping = kept < kKeptShare;
  if (dropping && step_ + 1 < std::size(kSteps)) {
    // A picture's cost goes with its pixels: the scale at which the kept share would have
    // been enough, and at least one step.
    const double wanted = kSteps[step_] * std::sqrt(kKeptShare / std::max(kept, 0.01));
    do {
      down_at_bps_.push_back(rate_bps);
      ++step_;
    } while (step_ + 1 < std::size(kSteps) && kSteps[step_] < wanted);
    settle_ = kSettlePeriods;
    return true;
  }
  if (!dropping && step_ > 0 && rate_bps >= kUpMargin * down_at_bps_.back()) {
    down_at_bps_.pop_back();
    --step_;
    settle_ = kSettlePeriods;
    return true;
  }
  return false;
}

void ResolutionAdapter::reset() {
  step_ = 0;
  settle_ = 0;
  down_at_bps_.clear();
}

}  // namespace ploxa::webrtc
