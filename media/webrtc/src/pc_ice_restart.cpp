// ICE restart when a remote description brings new credentials, and the new local
// credentials in every description we hand out afterwards.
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
  if (!renewed) return;
  // New remote credentials: the SFU restarted its side; webrtcbin would only swap the
  // credentials, so the agent restarts its checks (and takes new local ones) here.
  if (auto status = restart_ice(ufrag, pwd); !status) {
    PLOXA_WARN(kLogTarget, "ICE restart failed: {}", status.error().message);
  }
}

std::string PeerConnectionImpl::with_local_ice(std::string sdp) const {
  if (!local_ice_) return sdp;
  return sdp_edit::replace_ice_credentials(sdp, local_ice_->first, local_ice_->second);
}

}  // namespace ploxa::webrtc
