// ICE servers from their usual JSON form, and their translation for GStreamer's ICE agent.
//
// Accepts an array of {"urls": text or [text], "username"?, "credential"?} (a single object
// or {"iceServers": [...]} too). Credentials go into the TURN URLs webrtcbin wants,
// percent-encoded; those URLs are secrets and are never logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/result.h"

namespace ploxa::webrtc {

Result<std::vector<IceServer>> parse_ice_servers(std::string_view json_text);

struct GstIceServers {
  std::vector<std::string> stun;  // "stun://host:port"
  std::vector<std::string> turn;  // "turn(s)://user:pass@host:port?transport=..."
};

// Unusable entries (unknown scheme, TURN without credentials) are refused with the entry's
// URL scheme and host in the message, never its credentials.
Result<GstIceServers> to_gst_ice_servers(const std::vector<IceServer>& servers);

}  // namespace ploxa::webrtc
