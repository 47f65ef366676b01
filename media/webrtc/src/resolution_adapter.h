// Keeps a video layer's frame rate when its rate cannot afford its picture size.
//
// Under a low rate an encoder first codes coarser; when even its coarsest quantizer costs more
// than the rate (a detailed, noisy camera picture), its rate control drops frames: vp8enc at
// 300 kbit/s sent 5 frames a second of a noisy 640x480 picture. A camera's viewer is better
// served by a smaller picture at a steady frame rate, as a camera's encoder does elsewhere: when
// the encoder passes on too many of its frames over two periods, the layer's picture steps down
// (each step about halves its pixels, down to a quarter of its width; as far as the share it
// kept says a picture's cost must fall), and steps back up, one at a time, once
// the layer's rate has grown well past the rate at which that step was taken (a limited link
// lifted, a cap raised), or, on trial, once it has kept nearly every frame for a while (the step
// may have come from a passing cost); a trial that costs frames again is stepped back, and when
// a step down follows within a few seconds of it, the next one waits twice as long. A step is a
// new size for the encoder, which starts over with a key frame: the period right after one is
// not judged, nor the one after a layer resumes. Nor is a stall of the camera and its catch-up
// (`StallPeriods`): the encoder skips part of the burst, which is no sign of its rate.
//
// Pure; used on the signalling thread, once a period (0.4 s) per layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder_rate_corrector.h"

namespace ploxa::webrtc {

class ResolutionAdapter {
 public:
  // The picture's scale-down at each step, on top of the layer's own.
  static constexpr double kSteps[] = {1.0, 4.0 / 3, 2.0, 8.0 / 3, 4.0};
  // The share of its frames an encoder must keep over a period, or, two periods in a row, the
  // picture steps down; under the severe share one period is enough (not just after a key
  // frame).
  static constexpr double kKeptShare = 0.6;
  static constexpr double kSevereShare = 0.3;
  // How much more than the rate a step down was taken at brings the picture back up.
  static constexpr double kUpMargin = 2.2;
  // Periods not judged after a step.
  static constexpr int kSettlePeriods = 1;
  // Fewer frames than this in a period say nothing (a paused or starting layer).
  static constexpr std::uint64_t kMinFrames = 5;
  // A trial step up comes after this many periods keeping this share of the frames, doubling
  // (up to the most) after each trial that failed.
  static constexpr double kComfortableShare = 0.9;
  static constexpr int kRetryPeriods = 20;
  static constexpr int kMaxRetryPeriods = 160;
  // A trial that steps down again within this many periods failed, though its first ones
  // held: a loaded machine's frames come in bursts that cost the larger picture its frames
  // again a few seconds on, and a trial judged on one period stepped up and down every 8 s.
  static constexpr int kTrialPeriods = 20;

  // One period's frames into the encoder and out of it, the encoder's rate over the period
  // (bits per second), whether it coded a key frame in this period or the one before, and the
  // share of its nominal frames it got (`EncoderRateCorrector::fed_share`); answers whether
  // the step changed.
  bool on_period(std::uint64_t frames_in, std::uint64_t frames_out, double rate_bps,
                 bool key_frame_lately = false, double fed_share = 1.0);
  // The scale-down of the current step (1 for the layer's own size).
  double scale() const { return kSteps[step_]; }
  // The layer sends nothing (inactive, paused): the period after it sends again is not judged.
  void hold();
  // Back to the layer's own size (a new scale the host set, a new size of the camera's own):
  // the steps were taken for another picture, and the periods after judge the new one.
  void reset();

 private:
  bool changed();

  std::size_t step_ = 0;
  int settle_ = 0;
  int comfortable_ = 0;       // periods in a row keeping `kComfortableShare` of the frames
  int dropping_periods_ = 0;  // periods in a row keeping less than `kKeptShare`
  double best_kept_ = 0;      // the most kept of those periods
  int retry_periods_ = kRetryPeriods;
  bool trial_ = false;               // the last step was a trial step up
  int trial_periods_ = 0;            // periods left in which that trial may still fail
  std::vector<double> down_at_bps_;  // the rate at which each step down was taken
  StallPeriods stall_;
  double last_fed_share_ = 1.0;
};

}  // namespace ploxa::webrtc
