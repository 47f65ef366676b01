// Transport-wide feedback written from every packet's arrival, on a cadence of our own.
//
// The SFU estimates what it may send us from this feedback alone. rtpsession's own writer
// makes a message only when a packet arrives after its interval: the packets that came just
// before a pause (the tail of a frame, the end of a probe, the last before the video stops)
// waited for the next packet, a frame later or seconds later, and the SFU took the late
// message for a jump in the path's delay. Its messages also began at the first packet that
// arrived since the last, so the packets lost in between were reported nowhere, and it read
// nothing that came before the first stream's caps (the SFU's first probes).
//
// `ArrivalFeedback` keeps each packet's arrival by its transport-wide number and writes
// messages that start where the last one ended, so every packet is reported once, as arrived
// or lost. A packet that arrives with none pending asks for the session's next RTCP, which
// carries everything pending; `FeedbackPacer` says when: one RTCP packet of feedback per
// interval, never one per burst of packets. rtpsession's own messages are dropped on the way
// out.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ploxa::webrtc {

class ArrivalFeedback {
 public:
  // A packet numbered `sequence` (its media SSRC `ssrc`) that arrived at `arrival_us`. True
  // when a message should be asked for: the first packet since the last was taken.
  bool on_packet(std::uint16_t sequence, std::uint32_t ssrc, std::int64_t arrival_us);
  // The next message's FCI, at most `max_bytes` long, or nullopt when nothing is pending (or
  // fits). It counts as sent.
  std::optional<std::vector<std::uint8_t>> take(std::size_t max_bytes);
  bool pending() const { return !arrivals_.empty(); }
  // The SSRC the messages name: the first stream that arrived.
  std::uint32_t media_ssrc() const { return media_ssrc_; }

  // Messages longer than this are split (a run-length chunk covers 8191 statuses).
  static constexpr std::size_t kMaxStatuses = 8191;

 private:
  std::map<std::int64_t, std::int64_t> arrivals_;  // unwrapped number -> arrival (µs)
  std::optional<std::int64_t> highest_;            // for unwrapping
  std::optional<std::int64_t> next_;               // the first number not yet reported
  std::uint8_t feedback_count_ = 0;
  std::uint32_t media_ssrc_ = 0;
  bool asked_ = false;
};

// When the feedback may next go out. Each RTCP packet that carries it sets the interval to the
// next: long enough that the packets take at most kShare of what arrived over the last second,
// and at least kMinInterval; at most kMaxInterval, so the first packet after a pause (the
// interval long over) is reported at once and no packet waits longer than that.
class FeedbackPacer {
 public:
  void on_received(std::int64_t now_us, std::size_t bytes);
  // An RTCP packet of `bytes` (on the wire) that carried feedback left at `now_us`.
  void on_sent(std::int64_t now_us, std::size_t bytes);
  // When the next may leave; before the first, the distant past.
  std::int64_t due_us() const { return due_us_; }
  // How long from `now_us` until then; 0 when it may leave now.
  std::int64_t wait_us(std::int64_t now_us) const {
    return due_us_ > now_us ? due_us_ - now_us : 0;
  }
  // What arrived over the last kRateWindow up to `now_us`, in bit/s.
  double received_bps(std::int64_t now_us);

  static constexpr std::int64_t kMinIntervalUs = 50'000;
  static constexpr std::int64_t kMaxIntervalUs = 250'000;
  static constexpr std::int64_t kRateWindowUs = 1'000'000;
  static constexpr double kShare = 0.05;

 private:
  std::deque<std::pair<std::int64_t, std::size_t>> window_;  // arrival (µs), bytes
  std::size_t window_bytes_ = 0;
  std::int64_t due_us_ = INT64_MIN;
};

// The transport-wide extension id of what we receive (0: none, rtpsession writes nothing
// either), and the writers of each rtpbin session.
class ArrivalFeedbackSessions {
 public:
  void set_extension_id(int id) { extension_id_.store(id); }
  int extension_id() const { return extension_id_.load(); }

  // Reads the packets arriving at rtpbin, writes each session's messages into its RTCP and
  // drops rtpsession's own.
  static void watch_rtpbin(GstElement* rtpbin,
                           const std::shared_ptr<ArrivalFeedbackSessions>& sessions);

  // How soon the session is asked to send once the pacer lets it.
  static constexpr guint64 kFeedbackDelay = 10 * GST_MSECOND;
  // rtpsession's own writer, whose messages we drop, asks for RTCP with each of them: once a
  // second (by default at every packet with the marker bit, a compound per video frame).
  static constexpr guint64 kSessionFeedbackInterval = GST_SECOND;

 private:
  std::atomic<int> extension_id_{0};
};

}  // namespace ploxa::webrtc
