// How long each sent RTP packet waited on our side: from leaving the payloader (video: as it
// enters the queue before webrtcbin) until it reaches the ICE socket, summed per SSRC.
//
// A packet is stamped by its SSRC and sequence number as it is packetized and matched at the
// socket, where SRTP leaves the RTP header in the clear; each stamp counts once, and a packet
// the socket never sees (dropped, or older than the last 512 of its stream) counts nothing.
// Retransmissions have their own SSRC and no stamp. Stamped and matched on the streaming
// threads, read by the statistics on the signalling thread; one mutex.
#pragma once

#include <gst/gst.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::stats {

class PacketSendDelay {
 public:
  struct Stream {
    double total_seconds = 0;
    double packets = 0;
  };

  void on_packetized(std::uint32_t ssrc, std::uint16_t sequence, std::int64_t now_us)
      PLOXA_EXCLUDES(mutex_);
  void on_sent(std::uint32_t ssrc, std::uint16_t sequence, std::int64_t now_us)
      PLOXA_EXCLUDES(mutex_);
  std::map<std::uint32_t, Stream> streams() const PLOXA_EXCLUDES(mutex_);

  // Stamps what leaves a sender's send branch, given the pad that branch links to webrtcbin:
  // at the sink of the queue in front of it when there is one (the video path), else there.
  static void watch_send_branch(GstPad* branch_src, const std::shared_ptr<PacketSendDelay>& delay);
  // Matches a packet as the socket takes it: RTP only (not RTCP, DTLS or STUN).
  void on_socket(const std::uint8_t* data, std::size_t size, std::int64_t now_us);

 private:
  static constexpr std::size_t kHistory = 512;
  struct Stamps {
    std::array<std::int64_t, kHistory> at{};  // 0: none
    std::array<std::uint16_t, kHistory> sequence{};
    Stream figures;
  };

  mutable common_utils::sync::Mutex mutex_;
  std::map<std::uint32_t, Stamps> streams_ PLOXA_GUARDED_BY(mutex_);
};

}  // namespace ploxa::webrtc::stats
