// What a receiver's inbound-rtp record last carried, so the record lives as long as the
// receiver and its counters never go back.
//
// webrtcbin drops a received stream's entry from its statistics once the sender falls silent
// for a few RTCP intervals (the SFU pausing the stream), and does not take it back when the
// stream resumes on the same SSRC; a source timed out and seen again would also start its
// counts from zero. While webrtcbin's figures keep rising they are written as they are; else
// the record carries on from the figures last written, adding the packets and payload bytes
// the receiver itself counted since. The counters webrtcbin alone has (NACK, FIR and PLI
// sent, packets discarded) stay where they were. One carry per receiver; any thread, under
// its mutex.
#pragma once

#include <cstdint>
#include <optional>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::stats {

struct InboundCounts {
  double packets = 0;
  double bytes = 0;  // payload bytes
  std::optional<double> nack_count;
  std::optional<double> fir_count;
  std::optional<double> pli_count;
  std::optional<double> packets_discarded;
};

// The receiver's own counts, at its end of the jitter buffer.
struct OwnCounts {
  double packets = 0;
  double bytes = 0;
};

class InboundCarry {
 public:
  // The figures to write for `ssrc`, from webrtcbin's (nothing when it has no entry) and the
  // receiver's own counts now; remembered for the next report.
  InboundCounts next(std::uint32_t ssrc, const std::optional<InboundCounts>& gst, OwnCounts own);

 private:
  common_utils::sync::Mutex mutex_;
  std::uint32_t ssrc_ PLOXA_GUARDED_BY(mutex_) = 0;
  std::optional<InboundCounts> last_ PLOXA_GUARDED_BY(mutex_);
  OwnCounts own_ PLOXA_GUARDED_BY(mutex_);  // the receiver's counts when last_ was written
};

}  // namespace ploxa::webrtc::stats
