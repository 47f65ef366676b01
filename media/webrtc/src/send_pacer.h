// Spreads the video's packets over time instead of letting each frame leave in one burst.
//
// An encoder hands over a frame's packets at once; on a narrow uplink a key frame's burst fills
// the bottleneck's queue and the delay detector reads it as overuse, or its tail is dropped,
// and each such cut took the estimate further below what the link carries. Video packets leave
// at a multiple of the estimate: a frame still goes out well within its frame interval, while
// the queue it leaves at the bottleneck is one a link at the estimate drains. A backlog of more
// than `kMaxDelayUs` goes out faster: holding the encoders' output longer than that would only
// delay the picture (a key frame far over the estimate, an estimate far under the link).
//
// The caller's thread is held until each packet's turn, so what waits behind a held packet
// reaches the pacer one packet at a time, each as the one before leaves: the backlog is counted
// from when the pacer fell behind, not from each packet's arrival, or a frame sent as single
// packets (H.264 in packetization mode 0) had its tail held for seconds behind a low estimate.
//
// Audio is not paced: its packets are small and steady. Retransmissions are not held (they
// leave on the thread audio shares) but take their turn: their bytes are asked for like a video
// packet's and the video after them waits. Pure and single-threaded; times in microseconds on
// one monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ploxa::webrtc {

class SendPacer {
 public:
  static constexpr double kFactor = 1.5;
  static constexpr std::int64_t kMaxDelayUs = 200'000;

  // A video packet of `bytes` (on the wire) is ready now: when it may leave. Unpaced (now)
  // until there is an estimate.
  std::int64_t departure_us(std::int64_t now_us, std::size_t bytes,
                            std::optional<double> estimate_bps);

 private:
  std::int64_t next_us_ = 0;  // when the link is free of what was paced before
  std::int64_t behind_since_us_ = 0;  // when the pacer last fell behind
};

}  // namespace ploxa::webrtc
