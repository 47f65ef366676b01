/*
 * Takes a key-frame request by SSRC, lets the limiter pace it and asks the matching sender at once
 * or from a task on the timer thread. The lock covers the sender list and the limiter but no call
 * into a sender, so route takes it twice.
 */
#include "keyframe_router.h"

#include <algorithm>
#include <chrono>

namespace ploxa::webrtc {

void KeyFrameRouter::add(std::uint32_t ssrc, ScopedRefPtr<RtpSenderImpl> sender) {
  common_utils::sync::MutexLock lock(mutex_);
  senders_.emplace_back(ssrc, std::move(sender));
}

void KeyFrameRouter::close() {
  alive_->store(false);
  // A deferred request that passed its check before the flag fell finishes first.
  timer_thread_->BlockingCall([] {});
  // Declared before the lock, so it is destroyed after the unlock and the senders' references are
  // dropped outside the lock.
  std::vector<std::pair<std::uint32_t, ScopedRefPtr<RtpSenderImpl>>> gone;
  common_utils::sync::MutexLock lock(mutex_);
  gone.swap(senders_);
}

// The returned reference keeps the sender alive after the caller unlocks, even if close empties
// the list meanwhile.
ScopedRefPtr<RtpSenderImpl> KeyFrameRouter::sender_of(std::uint32_t ssrc) {
  for (const auto& [s, sender] : senders_) {
    if (s == ssrc) return sender;
  }
  return {};
}

bool KeyFrameRouter::route(std::uint32_t ssrc) {
  ScopedRefPtr<RtpSenderImpl> now_for;
  ScopedRefPtr<RtpSenderImpl> sender;
  {
    common_utils::sync::MutexLock lock(mutex_);
    sender = sender_of(ssrc);
  }
  if (!sender) return false;
  // Asked outside our lock: the layers keep their own.
  const auto spacing = sender->key_frame_spacing(ssrc);
  const auto key_frame_left = sender->key_frame_left(ssrc);
  {
    common_utils::sync::MutexLock lock(mutex_);
    // Read under the lock, so requests from several threads reach the limiter in time order.
    const auto now = KeyFrameLimiter::Clock::now();
    switch (limiter_.on_request(ssrc, now, spacing, key_frame_left)) {
      case KeyFrameLimiter::Action::kSendNow:
        now_for = std::move(sender);
        break;
      case KeyFrameLimiter::Action::kScheduleLater: {
        const auto delay =
            std::chrono::duration_cast<std::chrono::milliseconds>(limiter_.deferred_at(ssrc) - now);
        // The weak pointer keeps a waiting task from prolonging the router's life. When a request
        // is brought forward, the older task stays queued and the limiter turns it away in
        // fire_deferred.
        timer_thread_->PostDelayedTask(
            [router = weak_from_this(), ssrc] {
              if (auto self = router.lock(); self && self->alive_->load())
                self->fire_deferred(ssrc);
            },
            std::max(delay, std::chrono::milliseconds(0)));
        break;
      }
      case KeyFrameLimiter::Action::kMerged:
        break;
    }
  }
  // The encoder is asked outside our lock: the event travels through GStreamer.
  if (now_for) now_for->force_key_frame(ssrc);
  return true;
}

void KeyFrameRouter::fire_deferred(std::uint32_t ssrc) {
  ScopedRefPtr<RtpSenderImpl> sender;
  {
    common_utils::sync::MutexLock lock(mutex_);
    if (!limiter_.on_deferred(ssrc, KeyFrameLimiter::Clock::now())) return;
    sender = sender_of(ssrc);
  }
  if (sender) sender->force_key_frame(ssrc);
}

}  // namespace ploxa::webrtc
