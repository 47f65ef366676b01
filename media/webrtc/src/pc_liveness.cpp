/*
 * Turns periodic samples of time, packet counters and connection state into one-off verdicts: a
 * peer gone silent or heard again, and a DTLS handshake that is overdue.
 */
#include "pc_liveness.h"

namespace ploxa::webrtc {

std::optional<IceConnectionState> LivenessWatch::tick(TimePoint now, double packets_received,
                                                      double packets_sent,
                                                      IceConnectionState agent_state) {
  const bool connected = agent_state == IceConnectionState::kConnected ||
                         agent_state == IceConnectionState::kCompleted;
  if (!connected) {
    // The agent reports for itself (checking after a restart, failed, closed).
    watching_ = false;
    // Dropped without reporting kConnected; the next connected tick takes a new baseline.
    silent_ = false;
    return std::nullopt;
  }
  // sent_ is only refreshed here, so the silence check below asks whether anything was sent since
  // the last packet heard.
  if (!watching_ || packets_received != received_) {
    watching_ = true;
    heard_at_ = now;
    received_ = packets_received;
    sent_ = packets_sent;
    if (!silent_) return std::nullopt;
    silent_ = false;
    return IceConnectionState::kConnected;
  }
  // Nothing expected back while we send nothing either.
  if (!silent_ && now - heard_at_ >= kSilentAfter && packets_sent > sent_) {
    // Last heard at 0 s with sent_ 50: a tick at 8 s with 51 sent gets here, one with 50 does not.
    silent_ = true;
    return IceConnectionState::kDisconnected;
  }
  return std::nullopt;
}

bool HandshakeWatch::tick(TimePoint now, IceConnectionState agent_state, bool dtls_connected) {
  if (over_) return false;
  if (dtls_connected) {
    over_ = true;
    return false;
  }
  const bool connected = agent_state == IceConnectionState::kConnected ||
                         agent_state == IceConnectionState::kCompleted;
  if (!connected) {
    ice_connected_at_.reset();
    return false;
  }
  if (!ice_connected_at_) ice_connected_at_ = now;
  if (now - *ice_connected_at_ < kHandshakeWithin) return false;
  // Latched, so a later return to connected cannot report it again.
  over_ = true;
  return true;
}

}  // namespace ploxa::webrtc
