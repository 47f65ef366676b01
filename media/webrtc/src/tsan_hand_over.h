// Hand-overs ThreadSanitizer cannot see. GStreamer orders a streaming thread's last callback
// into one of our objects before the object is let go (the pipeline stopped, a probe's pad
// freed) under GLib's futex locks and uninstrumented reference counts, which the sanitizer
// does not observe. A callback ends with `handed_over(object)` and the object's destructor
// starts with `taken_back(object)`, which tells it so. Both do nothing in other builds.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLOXA_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PLOXA_TSAN 1
#endif
#ifdef PLOXA_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace ploxa::webrtc::tsan {

inline void handed_over([[maybe_unused]] const void* object) {
#ifdef PLOXA_TSAN
  __tsan_release(const_cast<void*>(object));
#endif
}

inline void taken_back([[maybe_unused]] const void* object) {
#ifdef PLOXA_TSAN
  __tsan_acquire(const_cast<void*>(object));
#endif
}

// Hands `object` over when the callback it lives in returns, on every path.
class HandOverOnReturn {
 public:
  explicit HandOverOnReturn(const void* object) : object_(object) {}
  ~HandOverOnReturn() { handed_over(object_); }
  HandOverOnReturn(const HandOverOnReturn&) = delete;
  HandOverOnReturn& operator=(const HandOverOnReturn&) = delete;

 private:
  const void* object_;
};

}  // namespace ploxa::webrtc::tsan
