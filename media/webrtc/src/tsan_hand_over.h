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

// RTP packets our probes write into before the send path's queue (MID, rid, frame marks,
// audio level) and after it (transport-wide sequence numbers). The queue hands each packet
// from the writing thread to the sending one, and the packet's memory goes back through GLib's
// allocator to be written again for a later packet, both under locks and in an allocator the
// sanitizer does not see. Packets may be copied on the way, so the hand-over is not told on a
// packet but on all of them: a writer calls `packet_writing` before its first write and
// `packet_written` after its last, and so does the probe after the queue.
inline char packets_in_flight;  // stands for every packet between the two sides

inline void packet_writing() {
#ifdef PLOXA_TSAN
  __tsan_acquire(&packets_in_flight);
#endif
}

inline void packet_written() {
#ifdef PLOXA_TSAN
  __tsan_release(&packets_in_flight);
#endif
}

// Calls `packet_written` when the probe it lives in returns, on every path.
struct PacketsWritten {
  PacketsWritten() = default;
  ~PacketsWritten() { packet_written(); }
  PacketsWritten(const PacketsWritten&) = delete;
  PacketsWritten& operator=(const PacketsWritten&) = delete;
};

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
