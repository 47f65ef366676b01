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
// or lost. A message is asked for when a packet arrives with none pending, and goes out with
// the session's next RTCP, which is asked to leave within kFeedbackDelay: no packet waits
// longer than that for its report. rtpsession's own messages are dropped on the way out.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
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

  // How long a packet may wait for its report.
  static constexpr guint64 kFeedbackDelay = 50 * GST_MSECOND;

 private:
  std::atomic<int> extension_id_{0};
};

}  // namespace ploxa::webrtc
