// The few reads of a local description the SFU helpers need, over the public SDP parser, so
// the test support does not reach into the engine's private SDP edits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploxa::webrtc::testing {

// The lines of a description, without their line ends; empty lines dropped.
std::vector<std::string> sdp_lines(std::string_view sdp);

// The sha-256 fingerprint of the session or its first m-line, upper-case with colons.
std::optional<std::string> sha256_fingerprint(const std::string& sdp);

// The id the m-line of `mid` maps the header extension URI to.
std::optional<int> extmap_id(const std::string& sdp, std::string_view mid, std::string_view uri);

}  // namespace ploxa::webrtc::testing
