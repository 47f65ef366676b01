// The send side's bandwidth estimate, fed by transport-wide congestion control.
//
// Every RTP packet the peer connection sends gets a transport-wide sequence number in the
// header extension the offer announces (one id on every m-line of the bundle), written at
// rtpbin's send source, where all of the bundle's packets pass once its retransmissions have
// joined them (numbered before them, a retransmission carried its original's number and went
// unseen by the estimate); its send time and size are kept. Retransmissions take no more than
// their share of the estimate (`RetransmissionBudget`).
// The remote end (the SFU) answers with RTCP transport-wide feedback, read at rtpbin's RTCP
// receive sink: each reported packet is matched with what we sent and handed to the
// `BandwidthEstimator`. The statistics read the estimate as the selected candidate pair's
// `availableOutgoingBitrate`.
//
// While the senders want more than the estimate, probe clusters of padding-only packets go out
// on an SSRC of their own beside the media (`BandwidthProber`), numbered like the rest; the SFU
// reports them and drops them, as it does any packet of a stream it does not know.
//
// The SFU's receiver reference times, read at the same sink, are answered with a delay since
// each in the compounds the sending session sends (`ReferenceTimeReply`).
//
// Video packets leave paced (`SendPacer`): each video sender's branch waits on its own thread,
// before webrtcbin's shared send path, until its packet's turn.
//
// Used from GStreamer's streaming threads (sending: one per audio source and the video queue;
// RTCP) and from the signalling thread (the extension id, the statistics): one lock.
#pragma once

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bandwidth_estimator.h"
#include "bandwidth_prober.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "retransmission_budget.h"
#include "send_pacer.h"

namespace ploxa::webrtc {

inline constexpr const char* kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// One transport-wide feedback message: for each sequence number from `base_sequence` on, its
// arrival time on the remote clock (µs), or absent when the packet has not arrived.
struct TwccReport {
  std::uint16_t base_sequence = 0;
  std::uint8_t feedback_count = 0;
  std::vector<std::optional<std::int64_t>> arrivals_us;
};

// Reads the feedback control information of an RTPFB message of format 15; absent when it is
// malformed (short, a reserved symbol, more deltas than bytes).
std::optional<TwccReport> parse_twcc_feedback(std::span<const std::uint8_t> fci);

// The answer to the remote end's receiver reference times (RTCP XR, RFC 3611): for each
// stream we send, the last reference's middle 32 bits and the delay since it came, in 1/65536
// s. It is how the SFU learns the uplink's round trip; without it the SFU re-asks for a lost
// packet only every 100 ms (its default round trip), and at a fifth lost each way a packet
// lost twice on the uplink missed the receiver's wait. Pure; times in microseconds.
class ReferenceTimeReply {
 public:
  // A reference time block (its 64-bit NTP time) received now.
  void on_reference_time(std::int64_t now_us, std::uint64_t ntp);
  // A media stream we send (retransmissions and padding excluded).
  void on_media_ssrc(std::uint32_t ssrc);
  // The XR packets to add to a compound packet sent now, a DLRR block for each stream; empty
  // before the first reference time or stream.
  std::vector<std::uint8_t> packet(std::int64_t now_us) const;

  // Streams answered for at most, the latest kept (layers come and go with renegotiation).
  static constexpr std::size_t kMaxStreams = 16;

 private:
  std::optional<std::pair<std::uint32_t, std::int64_t>> last_;  // middle 32 bits, arrival
  std::vector<std::uint32_t> ssrcs_;
};

class SendSideBwe {
 public:
  // The extension id (1..14) of the local description; 0 turns numbering off.
  void set_extension_id(int id) { extension_id_.store(id); }
  int extension_id() const { return extension_id_.load(); }

  // The payload types of the senders' retransmissions.
  void set_retransmission_payload_types(std::vector<int> types) PLOXA_EXCLUDES(mutex_);
  // Records a packet of `payload_type` sent now and answers its sequence number; absent for a
  // retransmission beyond its share, which is not to be sent.
  // `ssrc` (0: not told) is the packet's stream, which the reference time reply answers for.
  std::optional<std::uint16_t> on_send(std::int64_t now_us, int payload_type, std::size_t size,
                                       int probe_cluster = -1, std::uint32_t ssrc = 0)
      PLOXA_EXCLUDES(mutex_);
  // A receiver reference time from the remote end, received now; the XR packets answering it
  // in a compound packet sent now (see ReferenceTimeReply).
  void on_reference_time(std::int64_t now_us, std::uint64_t ntp) PLOXA_EXCLUDES(mutex_);
  std::vector<std::uint8_t> reference_time_reply(std::int64_t now_us) const PLOXA_EXCLUDES(mutex_);
  // What the retransmissions sent over the second before now, in bits per second.
  double retransmission_bps(std::int64_t now_us) PLOXA_EXCLUDES(mutex_);
  // The share of the estimate the retransmissions may take now.
  double retransmission_share(std::int64_t now_us) PLOXA_EXCLUDES(mutex_);
  // What the probes' padding sent over the second before now, in bits per second.
  double padding_bps(std::int64_t now_us) PLOXA_EXCLUDES(mutex_);
  // What the senders would send with no limit, from the bitrate allocation, and whether it
  // keeps a layer paused.
  void set_demand_bps(double bps, bool layer_paused) PLOXA_EXCLUDES(mutex_);
  // The padding to send beside a media packet sent now.
  PaddingDue padding_due(std::int64_t now_us) PLOXA_EXCLUDES(mutex_);
  // The SSRC of the padding, and the next padding packet's RTP sequence number.
  std::uint32_t padding_ssrc() const { return padding_ssrc_; }
  std::uint16_t next_padding_sequence() PLOXA_EXCLUDES(mutex_);
  // A feedback message's FCI, received now.
  void on_feedback(std::int64_t now_us, std::span<const std::uint8_t> fci) PLOXA_EXCLUDES(mutex_);
  std::optional<double> estimate_bps() const PLOXA_EXCLUDES(mutex_);
  // When a video packet of `size` bytes, ready now, may leave.
  std::int64_t departure_us(std::int64_t now_us, std::size_t size) PLOXA_EXCLUDES(mutex_);

  // Puts the probes on rtpbin's send sources and RTCP receive sinks as they come; the probes
  // and the handler hold the estimate, since rtpbin may outlive the peer connection.
  static void watch_rtpbin(GstElement* rtpbin, const std::shared_ptr<SendSideBwe>& bwe);
  // Paces what leaves a video sender's branch (the source pad of its last queue).
  static void pace_branch(GstPad* branch_src, const std::shared_ptr<SendSideBwe>& bwe);

 private:
  struct Sent {
    std::int64_t send_time_us = -1;  // -1: free, or already reported
    std::uint16_t sequence = 0;
    std::size_t size = 0;
    int probe_cluster = -1;
  };
  // Long enough for the feedback's delay at tens of Mbit/s.
  static constexpr std::size_t kHistory = 4096;

  std::atomic<int> extension_id_{0};
  mutable common_utils::sync::Mutex mutex_;
  std::uint16_t next_sequence_ PLOXA_GUARDED_BY(mutex_) = 0;
  std::array<Sent, kHistory> sent_ PLOXA_GUARDED_BY(mutex_){};
  BandwidthEstimator estimator_ PLOXA_GUARDED_BY(mutex_);
  BandwidthProber prober_ PLOXA_GUARDED_BY(mutex_);
  SendPacer pacer_ PLOXA_GUARDED_BY(mutex_);
  RetransmissionBudget retransmissions_ PLOXA_GUARDED_BY(mutex_);
  std::vector<int> retransmission_types_ PLOXA_GUARDED_BY(mutex_);
  ReferenceTimeReply reference_reply_ PLOXA_GUARDED_BY(mutex_);
  double demand_bps_ PLOXA_GUARDED_BY(mutex_) = 0;  // the senders', from the allocation
  bool layer_paused_ PLOXA_GUARDED_BY(mutex_) = false;
  const std::uint32_t padding_ssrc_ = g_random_int();
  std::uint16_t padding_sequence_ PLOXA_GUARDED_BY(mutex_) =
      static_cast<std::uint16_t>(g_random_int());
};

}  // namespace ploxa::webrtc
