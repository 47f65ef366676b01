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
#include <gst/gst.h>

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

// An RTP packet our probes write into before the send path's queue (MID, rid, frame marks,
// audio level) and again after it (the transport-wide sequence number). The queue hands it
// from one streaming thread to the other under a GLib lock: the writer before the queue hands
// each of the packet's memory blocks over, the one after takes them back before it writes.
// A copy made on the way shares the blocks (or copies them inside GStreamer, unseen).
inline void packet_handed_over([[maybe_unused]] GstBuffer* packet) {
#ifdef PLOXA_TSAN
  for (guint i = 0; i < gst_buffer_n_memory(packet); ++i)
    __tsan_release(gst_buffer_peek_memory(packet, i));
#endif
}

inline void packet_taken_back([[maybe_unused]] GstBuffer* packet) {
#ifdef PLOXA_TSAN
  for (guint i = 0; i < gst_buffer_n_memory(packet); ++i)
    __tsan_acquire(gst_buffer_peek_memory(packet, i));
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
