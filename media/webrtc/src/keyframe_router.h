// Key-frame requests from the remote side routed to the encoder of the SSRC they name.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "keyframe_limiter.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/webrtc/thread.h"
#include "rtp_sender.h"

namespace ploxa::webrtc {

// Routes key-frame requests (upstream force-key-unit events carrying an SSRC) to the encoder
// of that SSRC, rate-limited per layer. Called on GStreamer's streaming threads; senders are
// added on the signalling thread. The key frame is asked for outside the lock.
class KeyFrameRouter : public std::enable_shared_from_this<KeyFrameRouter> {
 public:
  explicit KeyFrameRouter(std::shared_ptr<Thread> timer_thread)
      : timer_thread_(std::move(timer_thread)) {}
  void add(std::uint32_t ssrc, ScopedRefPtr<RtpSenderImpl> sender) PLOXA_EXCLUDES(mutex_);
  // True when the SSRC is ours and the request was taken.
  bool route(std::uint32_t ssrc) PLOXA_EXCLUDES(mutex_);
  void close() PLOXA_EXCLUDES(mutex_);

 private:
  void fire_deferred(std::uint32_t ssrc) PLOXA_EXCLUDES(mutex_);
  ScopedRefPtr<RtpSenderImpl> sender_of(std::uint32_t ssrc) PLOXA_REQUIRES(mutex_);

  const std::shared_ptr<Thread> timer_thread_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  common_utils::sync::Mutex mutex_;
  std::vector<std::pair<std::uint32_t, ScopedRefPtr<RtpSenderImpl>>> senders_
      PLOXA_GUARDED_BY(mutex_);
  KeyFrameLimiter limiter_ PLOXA_GUARDED_BY(mutex_);
};

}  // namespace ploxa::webrtc
