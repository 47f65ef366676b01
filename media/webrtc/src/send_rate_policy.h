// The rate loop's policies between the send-side estimate and the encoders, beside the
// `BitrateAllocator` that splits the estimate over the layers:
// - the video share: the layers split 90 % of the estimate less what the audio senders take,
//   leaving room for the packets' UDP, IP and SRTP bytes (which the layers' rates leave out)
//   and for retransmissions; the prober is told what every active layer's cap would need;
// - an encoder's target moves only by more than 5 % (or to its cap): an estimate that wanders
//   does not reconfigure the encoder every time; an encoder that starts over with a key frame
//   at every new target (x265enc) moves only by more than a fifth;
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
  // For an encoder that starts over at each new target. x265enc does (x265 cannot change its
  // rate while coding): under a fifth lost both ways the estimate wanders by 10 to 40 % and
  // the encoder was restarted 7 to 11 times in 6 s, each time with a key frame of 4 to 8 usual
  // pictures, whose losses cost the receiver the picture again and again.
  static constexpr double kRestartHysteresis = 0.2;

  // What the video layers of every sender split.
  static double video_budget_bps(double estimate_bps, double audio_bps);

  struct ProbeDemand {
    double bps = 0;             // what the senders would send with no limit, headers included
    bool layer_paused = false;  // an active layer the allocation left nothing
  };
  static ProbeDemand probe_demand(double audio_bps, const std::vector<SenderDemand>& senders,
                                  const BitrateAllocation& allocation);

  // Whether an encoder told `last` (0: nothing yet) is told `target` now; `at_cap` when the
  // layer's rate is its cap, which is always passed on, unless the encoder `restarts` at each
  // new target: that one takes only moves beyond `kRestartHysteresis`.
  static bool retarget(unsigned last, unsigned target, bool at_cap, bool force,
                       bool restarts = false);

  // What a layer does with an allocated rate (0 pauses it).
  struct LayerStep {
    bool suspended = false;
    bool key_frame = false;   // coming back: it starts with a key frame
    bool force_rate = false;  // coming back: the encoder takes its rate whatever the last one
  };
  static LayerStep layer_step(bool was_suspended, std::uint32_t allocated_bps, bool active);
};

}  // namespace ploxa::webrtc
