/*
 * Turns each push into one timestamp: a frame that follows the anchor is mapped through it, any
 * other takes its push time and replaces or clears the anchor, and the minimum step is enforced
 * last on either result.
 */
#include "capture_timeline.h"

namespace ploxa::webrtc {

std::chrono::nanoseconds CaptureTimeline::stamp(std::int64_t capture_us,
                                                std::chrono::nanoseconds pushed_at) {
  std::chrono::nanoseconds at = pushed_at;
  const bool follows = capture_us > 0 && anchor_ && capture_us > last_capture_us_;
  if (follows) {
    const auto mapped =
        anchor_->running + std::chrono::microseconds(capture_us - anchor_->capture_us);
    if (mapped <= pushed_at && mapped + kMaxLag >= pushed_at) {
      at = mapped;
    } else {
      anchor_ = Anchor{capture_us, pushed_at};
    }
  } else if (capture_us > 0) {
    anchor_ = Anchor{capture_us, pushed_at};
  } else {
    anchor_.reset();
  }
  last_capture_us_ = capture_us;
  // Two frames pushed at the same instant without capture times come out 1 ms apart, the second
  // later than its push.
  if (last_stamp_ && at < *last_stamp_ + kMinStep) at = *last_stamp_ + kMinStep;
  last_stamp_ = at;
  return at;
}

void CaptureTimeline::reset() {
  // `last_stamp_` stays, so stamps keep increasing across a change of source.
  anchor_.reset();
  last_capture_us_ = 0;
}

}  // namespace ploxa::webrtc
