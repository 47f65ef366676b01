// Calls from other threads onto the signalling thread, and the GStreamer callbacks that must
// never wait for it.
//
// The peer connection and the transceivers, senders and receivers it hands out keep their
// state on the signalling thread; their control methods run there, awaited. The signalling
// thread in turn waits on GStreamer's threads: stopping the pipeline waits for every
// streaming thread to leave our callbacks, and webrtcbin calls some of them holding its own
// lock, which the signalling thread takes. A thread inside such a callback therefore never
// waits for the signalling thread: the call is refused instead (and logged).
#pragma once

#include <functional>

#include "ploxa/webrtc/thread.h"

namespace ploxa::webrtc {

// Marks the current thread, while in scope, as running one of our GStreamer callbacks.
class GstCallbackScope {
 public:
  GstCallbackScope() { ++depth_; }
  ~GstCallbackScope() { --depth_; }
  GstCallbackScope(const GstCallbackScope&) = delete;
  GstCallbackScope& operator=(const GstCallbackScope&) = delete;
  static bool active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

// Runs `task` on the signalling thread and waits for it; in place when called there. False,
// and nothing run, when that thread has stopped (the factory is gone) or when called from
// inside a GStreamer callback on another thread.
[[nodiscard]] bool call_on_signaling(Thread& signaling, const std::function<void()>& task);

}  // namespace ploxa::webrtc
