// The gain on a layer's encoder target; see encoder_rate_corrector.h.
#include "encoder_rate_corrector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ploxa::webrtc {

bool EncoderRateCorrector::on_period(const Period& period) {
  if (period.seconds <= 0 || period.rate_bps <= 0) return false;
  const bool starved = period.frames >= 0 &&
                       period.frames < kStarvedShare * period.nominal_fps * period.seconds;
  const bool skip = std::exchange(after_starved_, starved) || starved;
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

void EncoderRateCorrector::new_size() {
  restart();
  gain_ = std::min(1.0, max_gain_);
}

void EncoderRateCorrector::restart() {
  window_.clear();
  seconds_ = 0;
  settle_seconds_ = settle_after_restart_;
}

}  // namespace ploxa::webrtc
