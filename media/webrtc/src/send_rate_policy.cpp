// The rate loop's policies; see send_rate_policy.h.
#include "send_rate_policy.h"

#include <algorithm>

#include "bandwidth_prober.h"

namespace ploxa::webrtc {

double SendRatePolicy::video_budget_bps(double estimate_bps, double audio_bps) {
  // Not clamped: the result is negative once audio takes more than the estimate.
  return kVideoShare * (estimate_bps - audio_bps);
}

double SendRatePolicy::overhead_bps(double estimate_bps, double repairs_bps, double repairs_share,
                                    double padding_bps) {
  // Bounded together, not each: after a moderate cut they keep what they took, which leaves
  // the link's queue room to drain.
  const double most =
      (repairs_share + BandwidthProber::kMostPaddingShare) * std::max(0.0, estimate_bps);
  // Negative inputs count as zero, and an estimate of zero or less makes the bound zero, so
  // nothing is kept off.
  return std::min(std::max(0.0, repairs_bps) + std::max(0.0, padding_bps), most);
}

SendRatePolicy::ProbeDemand SendRatePolicy::probe_demand(double audio_bps,
                                                         const std::vector<SenderDemand>& senders,
                                                         const BitrateAllocation& allocation) {
  double wanted = 0;
  bool paused = false;
  // Senders and layers pair with the allocation by index; one without a counterpart counts in
  // neither result.
  for (std::size_t i = 0; i < senders.size() && i < allocation.size(); ++i) {
    for (std::size_t l = 0; l < senders[i].layers.size() && l < allocation[i].size(); ++l) {
      const auto& layer = senders[i].layers[l];
      if (!layer.active) continue;
      wanted += layer.max_bps;
      paused = paused || allocation[i][l] == 0;
    }
  }
  // Inverts video_budget_bps: audio of 100 kbit/s and caps of 810 kbit/s ask for 1 Mbit/s, whose
  // video budget is those 810.
  return {audio_bps + wanted / kVideoShare, paused};
}

bool SendRatePolicy::retarget(unsigned last, unsigned target, bool at_cap, bool force) {
  // Comes before force: an unchanged target is never repeated.
  if (target == last) return false;
  // With last at 1000, 1040 is held back and 1060 goes.
  const bool small = last != 0 && !at_cap && target > last * (1 - kHysteresis) &&
                     target < last * (1 + kHysteresis);
  return force || !small;
}

SendRatePolicy::LayerStep SendRatePolicy::layer_step(bool was_suspended,
                                                     std::uint32_t allocated_bps, bool active) {
  LayerStep step;
  step.suspended = allocated_bps == 0;
  step.force_rate = !step.suspended && was_suspended;
  // An inactive layer coming back takes its rate without a key frame.
  step.key_frame = step.force_rate && active;
  return step;
}

std::optional<unsigned> RestartingEncoderTarget::on_target(std::int64_t now_us, unsigned last,
                                                           unsigned target, bool force) {
  const double l = last;
  // With last at 1000, 790 goes at once and ends any rise being timed.
  if (force || last == 0 || target < l * (1 - kBand)) {
    since_us_.reset();
    if (target == last) return std::nullopt;
    return target;
  }
  if (target <= l * (1 + kBand)) {
    since_us_.reset();
    return std::nullopt;
  }
  if (!since_us_) {
    since_us_ = now_us;
    least_ = target;
  }
  // Every target reaching here is above the band, so the least is too: 1500, 1300, then 1400 after
  // two seconds gives 1300. No timer runs; the rise is released by the first call at or past
  // kHoldUs.
  least_ = std::min(least_, target);
  if (now_us - *since_us_ < kHoldUs) return std::nullopt;
  since_us_.reset();
  return least_;
}

}  // namespace ploxa::webrtc
