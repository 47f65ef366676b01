// What the statistics know of the peer connection's one (bundled) transport: DTLS and ICE
// state, both certificates, and byte and packet counts taken at the ICE sockets.
//
// Owned by the peer connection. `attach` (signalling thread, once the transport exists) puts
// buffer probes on the ICE transport's nicesink and nicesrc; the counts are atomics the
// streaming threads add to. `read` answers the transport part of a statistics input.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>

#include "stats/send_delay.h"
#include "stats/stats_input.h"

namespace ploxa::webrtc::stats {

class TransportProbe {
 public:
  TransportProbe();
  ~TransportProbe();
  TransportProbe(const TransportProbe&) = delete;
  TransportProbe& operator=(const TransportProbe&) = delete;

  // Finds webrtcbin's DTLS transport and counts at its ICE sockets from now on; later calls
  // (the same transport) do nothing.
  void attach(GstElement* webrtcbin);
  // State, certificates and, once attached, the socket counts.
  TransportInput read(GstElement* webrtcbin) const;
  // Packets at the ICE socket so far; 0 before `attach`.
  double packets_received() const { return counts_->packets_received.load(); }
  double packets_sent() const { return counts_->packets_sent.load(); }
  // Matched with what the senders stamp as the socket takes each packet.
  const std::shared_ptr<PacketSendDelay>& send_delay() const { return send_delay_; }

 private:
  struct Counts {
    std::atomic<double> bytes_sent{0};
    std::atomic<double> bytes_received{0};
    std::atomic<double> packets_sent{0};
    std::atomic<double> packets_received{0};
  };

  // Shared with the probes, which may outlive us until the pipeline goes.
  std::shared_ptr<Counts> counts_;
  std::shared_ptr<PacketSendDelay> send_delay_ = std::make_shared<PacketSendDelay>();
  std::atomic<bool> attached_{false};
};

// webrtcbin's DTLS transport (one reference), or null before one exists.
GObject* find_dtls_transport(GstElement* webrtcbin);

}  // namespace ploxa::webrtc::stats
