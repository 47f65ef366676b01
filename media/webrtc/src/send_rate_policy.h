// The rate loop's policies between the send-side estimate and the encoders, beside the
// `BitrateAllocator` that splits the estimate over the layers:
// - the video share: the layers split 90 % of the estimate less what the audio senders take,
//   leaving room for the packets' UDP, IP and SRTP bytes (which the layers' rates leave out)
//   and for retransmissions; the prober is told what every active layer's cap would need;
// - a sender that uses little of its rates (a still picture) keeps its caps: an estimate that
//   fell on a link it barely used says nothing of the link. Little of its share of the estimate
//   too: an encoder short of CPU also sends less than its targets, on a link it fills, and
//   granting it its caps sent several times the link's rate once it caught up;
// - an encoder's target moves only by more than 5 % (or to its cap): an estimate that wanders
//   does not reconfigure the encoder every time;
// - a layer the allocation paused comes back with a key frame, which the SFU can switch to.
//
// Pure; used on the signalling thread by the peer connection (every 200 ms) and its senders'
// layers.
#pragma once

#include <cstdint>
#include <vector>

#include "bitrate_allocator.h"

namespace ploxa::webrtc {

class SendRatePolicy {
 public:
  static constexpr double kVideoShare = 0.9;
  static constexpr double kHysteresis = 0.05;
  // A sender's encoders must send at least this share of their targets (smoothed) for the
  // estimate to say something of the link.
  static constexpr double kUsedShare = 0.5;
  static constexpr double kUsageSmoothing = 0.7;  // weight of the smoothed usage at each check

  // What the video layers of every sender split.
  static double video_budget_bps(double estimate_bps, double audio_bps);

  struct ProbeDemand {
    double bps = 0;             // what the senders would send with no limit, headers included
    bool layer_paused = false;  // an active layer the allocation left nothing
  };
  static ProbeDemand probe_demand(double audio_bps, const std::vector<SenderDemand>& senders,
                                  const BitrateAllocation& allocation);

  // Whether an encoder told `last` (0: nothing yet) is told `target` now; `at_cap` when the
  // layer's rate is its cap, which is always passed on.
  static bool retarget(unsigned last, unsigned target, bool at_cap, bool force);

  // What a layer does with an allocated rate (0 pauses it).
  struct LayerStep {
    bool suspended = false;
    bool key_frame = false;   // coming back: it starts with a key frame
    bool force_rate = false;  // coming back: the encoder takes its rate whatever the last one
  };
  static LayerStep layer_step(bool was_suspended, std::uint32_t allocated_bps, bool active);

  // One sender's usage of its rates, checked once per allocation.
  class Usage {
   public:
    // `sent_bits` over `seconds` against the layers' current targets and the sender's share of
    // the estimate (the allocation's rates; bits per second): whether the sender uses its rates.
    // True while nothing can be told (no time, no targets).
    bool using_its_rates(double seconds, double sent_bits, double targets_bps, double share_bps);

   private:
    double smoothed_bps_ = -1;  // -1: none yet
  };
};

}  // namespace ploxa::webrtc
