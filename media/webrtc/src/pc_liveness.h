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
// Pure: the peer connection ticks it once a second on its signalling thread.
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

}  // namespace ploxa::webrtc
