// Transport-wide feedback that reports every packet, lost ones included.
//
// rtpsession writes each feedback message from the first packet that arrived since its last
// message: packets lost between two messages are in neither, and the sender never learns they
// were sent at all. On a narrow downlink, where the queue drops most of what the SFU sends
// between two arrivals, the SFU saw a fraction of the loss and brought its estimate down over
// many seconds. `FeedbackGaps` widens each message back to where the previous one ended, the
// packets in between reported as not received, as a browser's feedback reports them.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ploxa::webrtc {

class FeedbackGaps {
 public:
  // The RTCP compound packet with each transport-wide feedback message (RTPFB, format 15)
  // widened to start where the last one ended; nullopt when nothing changes. A message that
  // overlaps the last one, or starts more than kMaxGap past it (a restart), is left as it is.
  std::optional<std::vector<std::uint8_t>> widen(std::span<const std::uint8_t> rtcp);

  static constexpr std::uint16_t kMaxGap = 8191;  // one run-length chunk

  // Widens the feedback leaving on rtpbin's RTCP source pad of a session.
  static void watch(GstPad* send_rtcp_src);

 private:
  std::optional<std::uint16_t> next_;  // the sequence number after the last message's
};

}  // namespace ploxa::webrtc
