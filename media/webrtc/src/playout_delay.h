// The playout target of one received stream's jitter buffer, from the delay variation its
// packets show on arrival.
//
// Each packet's transit is its arrival time less its RTP time; the shortest transit of the
// last `kWindow` is the path's own delay, and what a packet took beyond it is its variation,
// which the jitter buffer must wait for or give the packet up as lost. The variations go into
// a histogram that forgets old packets, and the target is what covers `kCoverage` of them
// plus a margin, never below the stream's floor (its latency without jitter: a video stream's
// time for retransmissions) nor above its ceiling. A packet later than the target covers
// raises it at once and holds it for `kPeakHold` past the last packet that needed it, so a
// path that turns jittery loses a packet or two, not the share the histogram needs to grow; the
// target falls back only when well below, so a jitter buffer is not retuned at every packet. A
// packet that comes after a later one (a retransmission, when the stream repairs loss) keeps
// `repair_margin` beyond it: one that came that late needed another try or two, and the next such
// one may need one more; the SFU asks a publisher again only every 100 ms, so at a fifth lost on
// the uplink a floor that covered three tries gave up several packets a minute, each a freeze until
// a key frame.
//
// Pure: the caller passes each packet's arrival time and RTP timestamp, on the one streaming
// thread the packets arrive on, and sets the jitter buffer's latency when told.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace ploxa::webrtc {

class PlayoutDelay {
 public:
  using Clock = std::chrono::steady_clock;

  PlayoutDelay(std::chrono::milliseconds floor, std::chrono::milliseconds ceiling,
               std::chrono::milliseconds repair_margin = kMargin)
      : floor_(floor), ceiling_(ceiling), repair_margin_(repair_margin), target_(floor) {}

  // A packet of RTP time `rtp_timestamp` (at `clock_rate` Hz) arrived at `arrival`. Answers a
  // new target when the jitter buffer's latency should change, nothing otherwise.
  std::optional<std::chrono::milliseconds> on_packet(Clock::time_point arrival,
                                                     std::uint32_t rtp_timestamp, int clock_rate);

  std::chrono::milliseconds target() const { return target_; }

  static constexpr std::chrono::seconds kWindow{10};
  static constexpr double kCoverage = 0.98;
  static constexpr std::chrono::milliseconds kMargin{15};
  static constexpr std::chrono::seconds kPeakHold{5};

 private:
  static constexpr int kBucketMs = 5;
  static constexpr std::size_t kBuckets = 200;  // up to a second of variation

  std::chrono::milliseconds covering() const;

  std::chrono::milliseconds floor_;
  std::chrono::milliseconds ceiling_;
  std::chrono::milliseconds repair_margin_;
  std::chrono::milliseconds target_;
  std::optional<std::int64_t> last_rtp_;  // unwrapped
  int clock_rate_ = 0;
  // Shortest transits (ms) of the window, in arrival order, each shorter than those after it.
  std::deque<std::pair<Clock::time_point, double>> shortest_;
  std::array<double, kBuckets> histogram_{};
  double weight_ = 0;  // the histogram's sum
  double peak_ = 0;    // the largest need (ms) the target had to rise for, until:
  Clock::time_point peak_until_{};
};

}  // namespace ploxa::webrtc
