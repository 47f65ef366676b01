// RTP packets per SSRC where they pass between rtpbin and the transport: packets, RTP header
// and padding bytes, and payload bytes, retransmissions (their own SSRC) included. One set
// counts what leaves rtpbin (send src pads), another what reaches it decrypted (receive RTP sink
// pads). The statistics take a sent stream's `headerBytesSent` from its own SSRC and its
// retransmitted packets and bytes from its retransmission SSRC, which the local description
// pairs with it; a received stream's `headerBytesReceived` from its own SSRC and the
// retransmission SSRC the remote description pairs with it.
//
// A probe on each pad counts on the streaming thread; the statistics read on the signalling
// thread. One mutex.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::stats {

class RtpPacketCounters {
 public:
  struct Stream {
    double packets = 0;
    double header_bytes = 0;   // RTP header, extensions and padding
    double payload_bytes = 0;  // for a retransmission, with its 2-byte original sequence number
  };

  void on_packet(std::uint32_t ssrc, std::size_t header_bytes, std::size_t payload_bytes)
      PLOXA_EXCLUDES(mutex_);
  std::map<std::uint32_t, Stream> streams() const PLOXA_EXCLUDES(mutex_);

  enum class Side { kSent, kReceived };
  // Puts the probe on rtpbin's pads of `side` as they come; the probes and the handler hold
  // the counters, since rtpbin may outlive the peer connection.
  static void watch_rtpbin(GstElement* rtpbin, Side side,
                           const std::shared_ptr<RtpPacketCounters>& counters);

 private:
  mutable common_utils::sync::Mutex mutex_;
  std::map<std::uint32_t, Stream> streams_ PLOXA_GUARDED_BY(mutex_);
};

// Each media SSRC's retransmission SSRC, from the "a=ssrc-group:FID" lines of a description.
std::map<std::uint32_t, std::uint32_t> retransmission_ssrcs(std::string_view sdp);

}  // namespace ploxa::webrtc::stats
