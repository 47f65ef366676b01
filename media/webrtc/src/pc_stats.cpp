// What the statistics report needs from the peer connection, gathered on its signalling thread.
#include <chrono>

#include "peer_connection_impl.h"
#include "sdp_edit.h"

namespace ploxa::webrtc {

// Senders and receivers are collected first; add_send_counts() and add_receive_counts() then walk
// those lists and fill in the counts by SSRC, so they have to come last.
stats::StatsInput PeerConnectionImpl::gather_stats_input() const {
  stats::StatsInput in;
  in.timestamp_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  in.transport = transport_probe_.read(webrtc_);
  in.transport.available_outgoing_bitrate = bwe_->estimate_bps();
  const std::string remote = read_remote_description().value_or("");
  for (const auto& t : transceivers_) {
    if (t->stopped()) continue;
    if (auto* sender = t->sender_impl()) in.senders.push_back(sender->stats_input());
    // The negotiated direction decides. Before there is one, the transceiver's own direction
    // stands in. A sender is listed whatever the direction, a receiver only while it is meant to
    // receive.
    const auto direction = t->current_direction().value_or(t->direction());
    const bool receiving = direction == RtpTransceiverDirection::kRecvOnly ||
                           direction == RtpTransceiverDirection::kSendRecv;
    if (auto* receiver = t->receiver_impl(); receiver != nullptr && receiving) {
      auto r = receiver->stats_input();
      r.mid = t->mid().value_or("");
      // An empty mid or remote description gives no stream id here, and the receiver is still
      // reported.
      if (auto stream = sdp_edit::msid_stream(remote, r.mid)) r.stream_ids.push_back(*stream);
      in.receivers.push_back(std::move(r));
    }
  }
  add_send_counts(in);
  add_receive_counts(in, remote);
  return in;
}

void PeerConnectionImpl::add_receive_counts(stats::StatsInput& in,
                                            const std::string& remote) const {
  const auto streams = receive_counters_->streams();
  const auto rtx = stats::retransmission_ssrcs(remote);
  for (auto& receiver : in.receivers) {
    if (receiver.ssrcs.empty()) continue;
    // Only the last SSRC in the list is counted. If its stream has no counters yet,
    // header_bytes_received keeps the value the receiver gave it.
    const std::uint32_t ssrc = receiver.ssrcs.back();
    const auto own = streams.find(ssrc);
    if (own == streams.end()) continue;
    double header_bytes = own->second.header_bytes;
    // Retransmissions are received packets of the stream too.
    if (const auto mapped = rtx.find(ssrc); mapped != rtx.end()) {
      if (const auto resent = streams.find(mapped->second); resent != streams.end())
        header_bytes += resent->second.header_bytes;
    }
    receiver.header_bytes_received = header_bytes;
  }
}

void PeerConnectionImpl::add_send_counts(stats::StatsInput& in) const {
  const auto streams = send_counters_->streams();
  const auto delays = transport_probe_.send_delay()->streams();
  const auto rtx = stats::retransmission_ssrcs(read_local_description().value_or(""));
  for (auto& sender : in.senders) {
    for (auto& e : sender.encodings) {
      // A missing entry leaves the field as the sender filled it, so "nothing counted" stays
      // distinct from a counted 0.
      if (auto own = streams.find(e.ssrc); own != streams.end())
        e.header_bytes_sent = own->second.header_bytes;
      if (auto delay = delays.find(e.ssrc); delay != delays.end())
        e.total_packet_send_delay = delay->second.total_seconds;
      const auto mapped = rtx.find(e.ssrc);
      if (mapped == rtx.end()) continue;
      // Retransmission is negotiated for the stream: none sent yet is a count of 0.
      const auto resent = streams.find(mapped->second);
      const stats::RtpPacketCounters::Stream none;
      const auto& r = resent != streams.end() ? resent->second : none;
      // Each retransmitted packet carries the original sequence number, 2 bytes, ahead of the
      // original payload. With 3 packets and 300 payload bytes, 300 - 2 * 3 = 294 bytes are
      // reported. Without a counted stream, none makes both fields 0.
      e.retransmitted_packets_sent = r.packets;
      // The original payload, without the retransmission's sequence number.
      e.retransmitted_bytes_sent = r.payload_bytes - 2 * r.packets;
    }
  }
}

}  // namespace ploxa::webrtc
