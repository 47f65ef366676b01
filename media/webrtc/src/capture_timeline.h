// Timestamps of the frames a video sender pushes: each frame's capture time, put on the
// pipeline's running time.
//
// Encoders spend their rate by their input's timestamps. Stamped when they reach the send
// branch, frames a loaded host delivers late and then all at once look like a burst, and rate
// control spends by the wrong clock; their capture times keep their true spacing. The first
// frame with a capture time anchors the source's clock to the running time of its push, and
// the frames after it follow by their capture times. A frame cannot have been captured after
// it was pushed: one that would be stamped later than its push anchors the clock there
// instead. A frame without a capture time (0, as frames made from host bytes have), one older
// than the last (a restarted camera) or one too far behind its push (a source on a clock of
// its own that drifts away, a long stall) is stamped with its push and anchors those after it.
// Stamps increase by at least `kMinStep` whatever the source does.
//
// Pure: the sender passes each push's running time, under the lock that orders its pushes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace ploxa::webrtc {

class CaptureTimeline {
 public:
  // Farther behind its push than this, a frame's capture time is not believed.
  static constexpr std::chrono::nanoseconds kMaxLag = std::chrono::seconds(1);
  // OpenH264 reads timestamps in milliseconds: a smaller step would repeat one.
  static constexpr std::chrono::nanoseconds kMinStep = std::chrono::milliseconds(1);

  // The running time to stamp on a frame captured at `capture_us` (0 or less: unknown), pushed
  // at running time `pushed_at`.
  std::chrono::nanoseconds stamp(std::int64_t capture_us, std::chrono::nanoseconds pushed_at);

  // Forgets the anchor: another source's capture times say nothing on this one's clock.
  void reset();

 private:
  struct Anchor {
    std::int64_t capture_us;
    std::chrono::nanoseconds running;
  };
  std::optional<Anchor> anchor_;
  std::int64_t last_capture_us_ = 0;
  std::optional<std::chrono::nanoseconds> last_stamp_;
};

}  // namespace ploxa::webrtc
