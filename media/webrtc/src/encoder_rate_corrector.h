// Brings a video layer's RTP rate to the rate it is given (its cap, or less from the bitrate
// allocation), which the encoder's own target misses.
//
// An encoder told a target misses it in ways of its own: the packets' headers come on top of it
// (some 20 to 40 bytes a packet, at least a packet a frame); x265 under a ceiling just above its
// target codes a noisy picture a tenth under it; vp8enc and OpenH264 skip more pictures than the
// rate needs. So the layer's target is the rate less an allowance for the headers
// (`encoder_share`), times a gain this corrector sets: every period it compares what left the
// payloader over the last 2.4 s (headers included, as maxBitrate counts them) with the rate, and
// moves the gain a small part of the way to where the layer sends `kAim` of it. It lowers the gain
// whenever the layer sends more; it raises it only while the encoder is held by its rate (its
// quantizer in the upper half of its range, or pictures skipped). An encoder coding a plain picture
// at a fine quantizer sends less because it needs less, and a gain raised then would overrun the
// cap when the picture turned hard: such a window takes the gain back to at most 1. (The caller
// keeps the target under the rate itself whatever the gain.)
//
// A window that saw a key frame (a new picture size starts the encoder again with one, a
// receiver asks for one) or a paused layer is not judged: its cost is not the encoder's
// steady rate. For an encoder that starts with a full buffer (x264 under its VBV), nor is the
// second after one: it spends that buffer, and its key frame's packets leave in the next period
// (two to three times its rate for a second, more when a busy machine held its first frames
// back), which cut the gain to three quarters and took some 5 s to make up. Others are judged
// from the period after: a wait there delays the rise of an encoder that codes under its
// target (VP8 after a step down) into the seconds a steady layer is measured over.
//
// A new picture size starts the gain over too: what the encoder missed by at the old size says
// nothing of the new one, and a gain cut there took seconds of small steps to make up. Nor is a
// period judged in which the encoder got far fewer frames than its rate (a stalled process),
// nor the two after (the catch-up burst, then the encoder spending less to pay it back), nor
// the ones just before and after when short of frames too (the stall's start and end): judged,
// those read as an encoder held under its rate and raised the gain by a third over a few
// stalls.
//
// Pure; used on the signalling thread, once a period (0.4 s) per layer.
#pragma once

#include <algorithm>
#include <deque>

namespace ploxa::webrtc {

// The periods a stall of the camera leaves unjudged: one whose encoder got far fewer frames
// than its rate (`kStarvedShare` of them), and the next `kPeriodsAfterStarved` (the catch-up
// burst, whose frames the encoder partly skips, then the encoder spending less to pay it back),
// not counting one short of frames right after a starved one (the stall's end). Judged, those
// read as an encoder held by its rate.
class StallPeriods {
 public:
  static constexpr double kStarvedShare = 0.25;
  static constexpr int kPeriodsAfterStarved = 2;
  static constexpr double kShortShare = 0.9;
  // A period's share of its nominal frames; answers whether it is left unjudged.
  bool skip(double fed_share);

 private:
  int after_starved_ = 0;  // periods left unjudged after one that got far fewer frames
  bool last_starved_ = false;
};

class EncoderRateCorrector {
 public:
  // The share of the rate a layer aims to send: within the cap whatever a few seconds' wobble
  // (an encoder's rate moves by a fifth from one second to the next on a noisy picture).
  static constexpr double kAim = 0.95;
  // Misses smaller than this leave the gain as it is.
  static constexpr double kDeadBand = 0.02;
  static constexpr double kMinGain = 0.5;
  static constexpr double kMaxGain = 1.6;
  // The window the layer's rate is judged over, and the power of its miss the gain makes up
  // each period.
  static constexpr double kWindowSeconds = 2.4;
  static constexpr double kStepPower = 0.2;
  // What follows a key frame of an encoder that starts with a full buffer before the window
  // fills again.
  static constexpr double kFullBufferSettleSeconds = 1.2;

  struct Period {
    double seconds = 0;
    double rtp_bytes = 0;    // what left the payloader, headers included
    double rate_bps = 0;     // the rate the layer was given
    bool held = false;       // the encoder was held by its rate (coarse quantizer, frames skipped)
    bool key_frame = false;  // one was coded: the window is not judged
    double frames = -1;      // what reached the encoder (-1: not known)
    double nominal_fps = 0;  // what should have (0: not known)
  };
  // A period whose encoder got less than this share of its nominal frames is not judged, nor
  // the next `kPeriodsAfterStarved`, nor the one before if it got less than `kShortShare`.
  static constexpr double kStarvedShare = StallPeriods::kStarvedShare;
  static constexpr int kPeriodsAfterStarved = StallPeriods::kPeriodsAfterStarved;
  static constexpr double kShortShare = StallPeriods::kShortShare;
  // Of its nominal frames (1: not known).
  static double fed_share(const Period& period);

  // The most the gain may reach. x265 answers a raised target a few seconds late, and then
  // over the cap: its target goes no higher than the rate less the headers (its ceiling), and
  // the gain only takes back what it overshoots.
  static constexpr double kH265MaxGain = 1.0;
  void set_max_gain(double max_gain) {
    max_gain_ = max_gain;
    gain_ = std::min(gain_, max_gain_);
  }
  // The encoder starts (and restarts at a key frame) with a full buffer.
  void set_full_buffer_start() { settle_after_restart_ = kFullBufferSettleSeconds; }
  // Answers whether the gain changed.
  bool on_period(const Period& period);
  // The window so far is not judged (a new picture size, a layer paused or resumed).
  void restart();
  // A new picture size: the window is not judged and the gain starts over.
  void new_size();
  double gain() const { return gain_; }

 private:
  double gain_ = 1.0;
  double max_gain_ = kMaxGain;
  std::deque<Period> window_;
  double seconds_ = 0;
  double settle_after_restart_ = 0;
  double settle_seconds_ = 0;  // left before periods count again
  StallPeriods stall_;
  bool deferred_ = false;  // the last period pushed was not judged yet
};

}  // namespace ploxa::webrtc
