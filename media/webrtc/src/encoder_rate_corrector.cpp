// The gain on a layer's encoder target; see encoder_rate_corrector.h.
#include "encoder_rate_corrector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ploxa::webrtc {

bool EncoderRateCorrector::on_period(const Period& period) {
  if (period.seconds <= 0 || period.rate_bps <= 0) return false;
  const double fed = fed_share(period);
  const bool skip = stall_.skip(fed);
  // A period short of frames just before a starved one is the stall's start.
  if (fed < kStarvedShare && !window_.empty() &&
      fed_share(window_.back()) < kShortShare) {
    seconds_ -= window_.back().seconds;
    window_.pop_back();
  }
  if (period.key_frame) {
    restart();
    return false;
  }
  if (settle_seconds_ > 0) {
    settle_seconds_ -= period.seconds;
    return false;
  }
  if (skip) return false;
  window_.push_back(period);
  seconds_ += period.seconds;
  while (seconds_ - window_.front().seconds >= kWindowSeconds) {
    seconds_ -= window_.front().seconds;
    window_.pop_front();
  }
  // A period short of frames waits for the next to tell whether a stall began in it (once: a
  // machine that feeds every period short is judged all the same).
  const bool short_of_frames = fed < kShortShare;
  deferred_ = short_of_frames && !deferred_;
  if (deferred_) return false;
  if (seconds_ < kWindowSeconds) return false;
  double bits = 0;
  double rate_bits = 0;
  double held_seconds = 0;
  for (const auto& p : window_) {
    bits += 8 * p.rtp_bytes;
    rate_bits += p.rate_bps * p.seconds;
    if (p.held) held_seconds += p.seconds;
  }
  const double sent = bits / rate_bits;
  const double before = gain_;
  // A small part of the miss each period: the window is a few periods long and moves on by
  // one, and an encoder's rate control answers a new target over a second or so.
  const double step = std::pow(kAim / std::max(sent, 0.01), kStepPower);
  if (sent > kAim + kDeadBand) {
    gain_ *= step;
  } else if (sent < kAim - kDeadBand) {
    // Short of the rate: the encoder is given more only where the rate is what holds it.
    gain_ = held_seconds >= seconds_ / 2 ? gain_ * step : std::min(gain_, 1.0);
  }
  gain_ = std::clamp(gain_, kMinGain, max_gain_);
  return gain_ != before;
}

bool StallPeriods::skip(double fed_share) {
  const bool starved = fed_share < kStarvedShare;
  const bool stall_before = std::exchange(last_starved_, starved);
  if (starved) {
    after_starved_ = kPeriodsAfterStarved;
    return true;
  }
  if (after_starved_ == 0) return false;
  // One short of frames right after is the stall's end, before its catch-up.
  if (!stall_before || fed_share >= kShortShare) --after_starved_;
  return true;
}

double EncoderRateCorrector::fed_share(const Period& period) {
  if (period.frames < 0 || period.nominal_fps <= 0) return 1.0;
  return period.frames / (period.nominal_fps * period.seconds);
}

void EncoderRateCorrector::new_size() {
  restart();
  gain_ = std::min(1.0, max_gain_);
}

void EncoderRateCorrector::restart() {
  window_.clear();
  seconds_ = 0;
  deferred_ = false;
  settle_seconds_ = settle_after_restart_;
}

}  // namespace ploxa::webrtc
