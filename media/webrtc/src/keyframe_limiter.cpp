#include "keyframe_limiter.h"

namespace ploxa::webrtc {

KeyFrameLimiter::Action KeyFrameLimiter::on_request(std::uint32_t layer, Clock::time_point now) {
  auto& s = layers_[layer];
  if (s.deferred) return Action::kMerged;
  if (!s.sent_once || now - s.last_sent >= interval_) {
    s.sent_once = true;
    s.last_sent = now;
    return Action::kSendNow;
  }
  s.deferred = true;
  return Action::kScheduleLater;
}

KeyFrameLimiter::Clock::time_point KeyFrameLimiter::deferred_at(std::uint32_t layer) const {
  auto it = layers_.find(layer);
  if (it == layers_.end()) return Clock::time_point{};
  return it->second.last_sent + interval_;
}

bool KeyFrameLimiter::on_deferred(std::uint32_t layer, Clock::time_point now) {
  auto it = layers_.find(layer);
  if (it == layers_.end() || !it->second.deferred) return false;
  it->second.deferred = false;
  it->second.sent_once = true;
  it->second.last_sent = now;
  return true;
}

}  // namespace ploxa::webrtc
