// ICE restart when a remote description brings new credentials, the new local credentials in
// every description we hand out afterwards, and the rechecks of a restart left unanswered.
#include <chrono>
#include <utility>

#include "peer_connection_impl.h"
#include "ploxa/common_utils/log/log.h"
#include "sdp_edit.h"

namespace ploxa::webrtc {

using gst::kLogTarget;

namespace {

std::string attribute(const std::string& sdp, std::string_view prefix) {
  for (const auto& line : sdp_edit::split_lines(sdp)) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return {};
}

}  // namespace

void PeerConnectionImpl::restart_ice_if_renewed(const std::string& remote) {
  const std::string ufrag = attribute(remote, "a=ice-ufrag:");
  const std::string pwd = attribute(remote, "a=ice-pwd:");
  if (ufrag.empty()) return;
  const bool renewed = !remote_ufrag_.empty() && remote_ufrag_ != ufrag;
  remote_ufrag_ = ufrag;
  remote_pwd_ = pwd;
  if (!renewed) return;
  // New remote credentials: the SFU restarted its side; webrtcbin would only swap the
  // credentials, so the agent restarts its checks (and takes new local ones) here.
  if (auto status = restart_ice(ufrag, pwd); !status) {
    PLOXA_WARN(kLogTarget, "ICE restart failed: {}", status.error().message);
  }
}

// A restart made while the path was down sends its checks into nothing, and the agent gives
// them up after 1.5 s; it drops whatever the peer sends meanwhile, so a path that comes back
// shows nothing until the next restart, 5 s on. So the checks run again, with the credentials
// both sides hold, until the transport connects. The agent nominates a pair that answered only
// once the schedule of its check's repeats has run out, whenever the answer came, and a recheck
// before that would start the checks over; while rechecking, a check is sent once, its pair
// nominated 0.55 s in (the agent's floor for a check's timeout), and the rechecks come 0.7 s
// apart: a path that answers again carries media within about 1.3 s, 0.9 s on average.
// The states the rechecks pass through are not told: the transport stays as it was reported
// (down) until it connects.
void PeerConnectionImpl::recheck_later() {
  (void)signaling_->PostDelayedTask(
      [slot = slot_, restart = ++ice_restarts_] {
        if (slot->pc != nullptr && slot->pc->ice_restarts_ == restart) slot->pc->recheck_ice();
      },
      kIceRecheckAfter);
}

void PeerConnectionImpl::recheck_ice() {
  if (closed_.load() || !ice_was_connected_ || remote_pwd_.empty()) return;
  GstWebRTCICEConnectionState state;
  g_object_get(webrtc_, "ice-connection-state", &state, nullptr);
  if (state != GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING &&
      state != GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED &&
      state != GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) {
    return;
  }
  if (!std::exchange(rechecking_, true)) {
    PLOXA_INFO(kLogTarget, "ICE checks unanswered since the restart: checking again");
    set_check_transmissions(kRecheckTransmissions);
  }
  // Copies: the restart stores them anew.
  const std::string ufrag = remote_ufrag_;
  const std::string pwd = remote_pwd_;
  if (auto status = restart_ice(ufrag, pwd); !status) {
    PLOXA_WARN(kLogTarget, "ICE recheck failed: {}", status.error().message);
  }
}

bool PeerConnectionImpl::tells_ice_state(IceConnectionState state) {
  using State = IceConnectionState;
  const bool up = state == State::kConnected || state == State::kCompleted;
  if (state == State::kDisconnected || state == State::kFailed)
    ice_interrupted_ = ice_was_connected_;
  if (up && std::exchange(ice_interrupted_, false)) resume_after_interruption();
  if (up) ice_was_connected_ = true;
  if (!rechecking_) return true;
  if (state != State::kConnected && state != State::kCompleted && state != State::kClosed) {
    return false;
  }
  rechecking_ = false;
  set_check_transmissions(std::nullopt);
  return true;
}

// The SFU asked for key frames while the path was down, and those requests were lost: every
// receiver of our video waits on one, and the SFU asks again only a second later. Likewise a
// key frame the SFU sent us before our agent took its packets again was dropped, and our
// decoders wait for the next one: we ask for it.
void PeerConnectionImpl::resume_after_interruption() {
  PLOXA_INFO(kLogTarget, "ICE connected again: sending key frames");
  for (const auto& t : transceivers_) {
    if (t->stopped()) continue;
    if (auto* sender = t->sender_impl(); sender != nullptr) sender->force_key_frame();
    if (auto* receiver = t->receiver_impl(); receiver != nullptr) receiver->request_key_frame();
  }
}

void PeerConnectionImpl::set_check_transmissions(std::optional<unsigned> transmissions) {
  NiceAgent* agent = nice_agent();
  if (agent == nullptr) return;
  if (transmissions) {
    guint usual = 0;
    g_object_get(agent, "stun-max-retransmissions", &usual, nullptr);
    usual_check_transmissions_ = usual;
    // The property counts every transmission, the first included.
    g_object_set(agent, "stun-max-retransmissions", static_cast<guint>(*transmissions), nullptr);
  } else if (usual_check_transmissions_) {
    g_object_set(agent, "stun-max-retransmissions", *usual_check_transmissions_, nullptr);
    usual_check_transmissions_.reset();
  }
  g_object_unref(agent);
}

std::string PeerConnectionImpl::with_local_ice(std::string sdp) const {
  if (!local_ice_) return sdp;
  return sdp_edit::replace_ice_credentials(sdp, local_ice_->first, local_ice_->second);
}

}  // namespace ploxa::webrtc
