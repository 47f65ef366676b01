/*
 * Decides for each layer whether a key-frame request goes out now, is put off or joins one already
 * put off. on_request and on_deferred work on the same layer state, and last_sent moves only when
 * one of them lets a key frame go.
 */
#include "keyframe_limiter.h"

#include <algorithm>

namespace ploxa::webrtc {

std::chrono::milliseconds KeyFrameLimiter::spacing(std::size_t key_frame_bytes, unsigned rate_bps) {
  if (key_frame_bytes == 0 || rate_bps == 0) return std::chrono::milliseconds(0);
  // 50000 bytes at 1000000 bit/s take 400 ms, doubled to 800 ms. The cap is applied before the
  // cast, so a huge value cannot overflow the integer.
  const double ms = 2 * 8000.0 * static_cast<double>(key_frame_bytes) / rate_bps;
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(std::min(ms, static_cast<double>(kMaxSpacing.count()))));
}

KeyFrameLimiter::Action KeyFrameLimiter::on_request(
    std::uint32_t layer, Clock::time_point now, std::chrono::milliseconds spacing,
    std::optional<Clock::time_point> key_frame_left) {
  auto& s = layers_[layer];
  s.interval = std::max(interval_, spacing);
  // The key frame that answered the last request is out whole, and still asked for.
  const bool missed =
      s.sent_once && key_frame_left && *key_frame_left >= s.last_sent && now >= *key_frame_left;
  const auto interval = missed ? interval_ : s.interval;
  if (s.deferred) {
    const auto due = std::max(now, s.last_sent + interval);
    // A pending request only ever moves earlier. With an interval of 300 ms, one due at 800 ms
    // after the last send moves to 500 ms when a missed key frame is reported then.
    if (due >= s.due) return Action::kMerged;
    s.due = due;
    return Action::kScheduleLater;
  }
  if (!s.sent_once || now - s.last_sent >= interval) {
    s.sent_once = true;
    s.last_sent = now;
    return Action::kSendNow;
  }
  s.deferred = true;
  s.due = s.last_sent + interval;
  return Action::kScheduleLater;
}

KeyFrameLimiter::Clock::time_point KeyFrameLimiter::deferred_at(std::uint32_t layer) const {
  auto it = layers_.find(layer);
  if (it == layers_.end()) return Clock::time_point{};
  return it->second.due;
}

bool KeyFrameLimiter::on_deferred(std::uint32_t layer, Clock::time_point now) {
  // A timer may fire a little early: its delay was cut to whole milliseconds.
  constexpr std::chrono::milliseconds kEarly{2};
  auto it = layers_.find(layer);
  if (it == layers_.end() || !it->second.deferred || now + kEarly < it->second.due) return false;
  it->second.deferred = false;
  it->second.sent_once = true;
  it->second.last_sent = now;
  return true;
}

}  // namespace ploxa::webrtc
