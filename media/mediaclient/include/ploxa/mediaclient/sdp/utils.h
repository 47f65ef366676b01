// Reading and rewriting the local SDP: one media section of a parsed local offer or answer
// (an element of the session object's "media"), and the native RTP capabilities and DTLS
// parameters of a whole parsed local description.
//
// Called by the send and receive handlers and by the transport handler on their caller's
// thread; stateless. Failures of the section readers are MediaSoupClientError after their
// error line ("Sdp::Utils"); the extraction functions log nothing and let errors of the
// JSON library and of number conversion pass.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::mediaclient::Sdp::Utils {

// The first "cname" value among the section's SSRC lines, or "".
[[nodiscard]] std::string getCname(const nlohmann::json& offerMediaObject);
// One {"ssrc"[, "rtx": {"ssrc"}]} per media SSRC, paired through "FID" groups.
[[nodiscard]] nlohmann::json getRtpEncodings(const nlohmann::json& offerMediaObject);
// Rewrites the section to announce `numStreams` SSRCs in an "SIM" group (and their RTX).
void addLegacySimulcast(nlohmann::json& offerMediaObject, std::uint8_t numStreams);
// Makes each Opus "fmtp" line of the answer follow the consumer's "sprop-stereo".
void applyCodecParameters(const nlohmann::json& offerRtpParameters,
                          nlohmann::json& answerMediaObject);

[[nodiscard]] nlohmann::json extractRtpCapabilities(const nlohmann::json& sdpObject);
[[nodiscard]] nlohmann::json extractDtlsParameters(const nlohmann::json& sdpObject);

}  // namespace ploxa::mediaclient::Sdp::Utils
