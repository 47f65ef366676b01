#include "keyframe_request_gate.h"

#include <algorithm>

namespace ploxa::webrtc {

bool KeyFrameRequestGate::on_request(Clock::time_point now) {
  if (releasing_ || !asked_ || now - *asked_ >= wait_) {
    releasing_ = false;
    held_ = false;
    asked_ = now;
    return true;
  }
  held_ = true;
  return false;
}

void KeyFrameRequestGate::on_key_frame(Clock::time_point now) {
  if (asked_) {
    // Half as long again as this key frame took: one a little later than the last is no
    // reason to ask twice.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - *asked_);
    wait_ = std::clamp(took * 3 / 2, kLeastWait, kMostWait);
  }
  asked_.reset();
  held_ = false;
  releasing_ = false;
}

bool KeyFrameRequestGate::held_request_due(Clock::time_point now) {
  if (!held_ || !asked_ || now - *asked_ < wait_) return false;
  held_ = false;
  releasing_ = true;
  return true;
}

}  // namespace ploxa::webrtc
