// The rate loop's policies between the send-side estimate and the encoders, beside the
// `BitrateAllocator` that splits the estimate over the layers:
// - the video share: the layers split 90 % of the estimate less what the audio senders take,
//   leaving room for the packets' UDP, IP and SRTP bytes (which the layers' rates leave out)
//   and for retransmissions; the prober is told what every active layer's cap would need;
// - an encoder's target moves only by more than 5 % (or to its cap): an estimate that wanders
//   does not reconfigure the encoder every time; an encoder that starts over with a key frame
//   at every new target (x265enc) moves only by more than a fifth, a rise only once it has
//   lasted (`RestartingEncoderTarget`);
// - a layer the allocation paused comes back with a key frame, which the SFU can switch to.
//
// Pure; used on the signalling thread by the peer connection (every 200 ms) and its senders'
// layers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bitrate_allocator.h"

namespace ploxa::webrtc {

class SendRatePolicy {
 public:
  static constexpr double kVideoShare = 0.9;
  static constexpr double kHysteresis = 0.05;

  // What the video layers of every sender split.
  static double video_budget_bps(double estimate_bps, double audio_bps);

  // What to keep off the encoders' share for the retransmissions and the probes' padding,
  // from what they sent over the last second: no more than they may take of the estimate as it
  // stands (`repairs_share` of it for the retransmissions, whose budget admits no more;
  // `BandwidthProber::kMostPaddingShare` for the padding, whose clusters follow the estimate).
  // After a cut what they took at the old estimate is no forecast: kept off whole (repairs of
  // the first losses at a quarter of 1.6 Mbit/s, a cluster at twice it, against 280 kbit/s)
  // it left nothing for the video, every layer at its floor, and every encoder dropped frames.
  static double overhead_bps(double estimate_bps, double repairs_bps, double repairs_share,
                             double padding_bps);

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
};

// The targets of an encoder that starts over with a key frame at each new one: x265enc
// re-opens x265 whenever its bitrate is set while playing, even to the same value. Under a
// fifth lost both ways on a busy machine the estimate swings by 20 to 45 % within a second
// or so, after the acknowledged rate, which falls while the starved encoder sends little;
// each swing beyond a fifth was a restart, a key frame of 4 to 8 usual pictures nobody asked
// for, and one made at a restart is 3 to 4 times one asked for. Moves within a fifth are let
// go. A fall beyond goes at once: the link would be overrun. A rise beyond goes once it has
// lasted `kHoldUs`, to the least of it over that time; one that comes back within a fifth of
// the encoder's target is forgotten.
class RestartingEncoderTarget {
 public:
  static constexpr double kBand = 0.2;
  static constexpr std::int64_t kHoldUs = 2'000'000;

  // What the encoder, told `last` (0: nothing yet), is told now for `target` (nothing: keep
  // `last`); `force` passes `target` on whatever the last one.
  std::optional<unsigned> on_target(std::int64_t now_us, unsigned last, unsigned target,
                                    bool force);

 private:
  std::optional<std::int64_t> since_us_;  // when the rise under way started
  unsigned least_ = 0;                    // the least target over it
};

}  // namespace ploxa::webrtc
