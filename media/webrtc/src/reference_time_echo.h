// Answers the SFU's receiver reference times, so it knows the round trip to us.
//
// The SFU tells the round trip to a sender only from the sender's extended reports answering
// its own receiver reference times (RFC 3611's DLRR): rtpsession writes none, so it repaired
// our uplink's losses at its default 100 ms round trip, asking again for a lost packet only a
// tenth of a second or more after the last ask. `ReferenceTimeEcho` keeps the last reference
// time that arrived and adds, for each sender report of a compound packet leaving, an extended
// report from that stream answering it (the SFU takes the round trip of the stream named as
// the report's sender; the answer names the reference time's sender, as RFC 3611 has it).
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc {

class ReferenceTimeEcho {
 public:
  using Clock = std::chrono::steady_clock;

  // A received compound packet: notes the last receiver reference time it carries.
  void on_received(std::span<const std::uint8_t> rtcp, Clock::time_point now)
      PLOXA_EXCLUDES(mutex_);
  // The compound packet leaving, with an extended report appended that answers the last
  // reference time for each sender report in it; nullopt when there is nothing to answer.
  std::optional<std::vector<std::uint8_t>> answer(std::span<const std::uint8_t> rtcp,
                                                  Clock::time_point now) PLOXA_EXCLUDES(mutex_);

  // Watches each session's RTCP in and out on rtpbin's pads.
  static void watch_rtpbin(GstElement* rtpbin);

 private:
  struct Reference {
    std::uint32_t reporter;  // the SSRC of the report that carried it
    std::uint32_t middle;    // the middle 32 bits of its NTP time
    Clock::time_point arrived;
  };
  common_utils::sync::Mutex mutex_;
  std::optional<Reference> last_ PLOXA_GUARDED_BY(mutex_);
};

}  // namespace ploxa::webrtc
