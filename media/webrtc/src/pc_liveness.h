// Whether a connected transport still hears its peer.
//
// Our ICE agent does not check its selected pair once it is connected (keepalives are
// indications, which nobody answers), so a peer that went away, or a path that stopped
// carrying packets, never shows in the ICE state. The peer connection therefore watches the
// packets received at its ICE socket: while ICE is connected and we keep sending, 8 s without
// a single packet in (the SFU's RTCP alone comes at least every 7.5 s) reports the ICE state
// "disconnected"; the first packet after that reports it "connected" again. A state change of
// the agent itself ends the watch's own report.
//
// A transport whose ICE connected but whose DTLS handshake never completes carries nothing,
// while ICE says connected: when both ends take the server's role nobody sends the first
// hello, and neither end ever times out. `HandshakeWatch` gives the handshake a bound.
//
// Pure: the peer connection ticks both once a second on its signalling thread.
#pragma once

#include <chrono>
#include <optional>

#include "ploxa/webrtc/peer_connection.h"

namespace ploxa::webrtc {

class LivenessWatch {
 public:
  static constexpr std::chrono::seconds kSilentAfter{8};
  using TimePoint = std::chrono::steady_clock::time_point;

  // The counters at the ICE socket and the agent's own state; answers the state to report
  // when the watch's view changes.
  std::optional<IceConnectionState> tick(TimePoint now, double packets_received,
                                         double packets_sent, IceConnectionState agent_state);
  bool silent() const { return silent_; }

 private:
  bool silent_ = false;
  bool watching_ = false;
  TimePoint heard_at_{};
  double received_ = 0;
  double sent_ = 0;
};

// Whether the DTLS handshake is overdue: 10 s of ICE connected without DTLS connected. A
// handshake on loopback takes milliseconds; a lossy path delays it by DTLS's own
// retransmissions, 1 s then doubling, and 10 s still lets each flight go three times, while a
// user waits no longer than a reconnection takes for the transport to be made anew. Each
// return to connected starts the count anew; once DTLS connected, the watch is over (an ICE
// restart keeps it).
class HandshakeWatch {
 public:
  static constexpr std::chrono::seconds kHandshakeWithin{10};
  using TimePoint = std::chrono::steady_clock::time_point;

  // True once, on the tick that finds the handshake overdue.
  bool tick(TimePoint now, IceConnectionState agent_state, bool dtls_connected);

 private:
  bool over_ = false;
  std::optional<TimePoint> ice_connected_at_;
};

}  // namespace ploxa::webrtc
