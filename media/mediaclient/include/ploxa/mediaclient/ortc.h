// ORTC-style negotiation: validation of the records the library computes with, and the
// capabilities and parameters derived from the local engine's and the router's
// capabilities.
//
// Validators take a mutable JSON value, complete it in place (defaults, derived "kind",
// removed "channels") and throw MediaSoupClientTypeError with a fixed message at the first
// failed check; nothing is rolled back. Any string that later goes into an SDP line is
// refused when it holds CR, LF or NUL. The derivations return new records; the device keeps
// the extended capabilities for its life. Everything runs on the caller's thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::mediaclient::ortc {

using json = nlohmann::json;

// The mid of the receive transport's probation section.
inline const std::string ProbatorMid = "probator";

// RTP records.
void validateRtpCapabilities(json& caps);
void validateRtpCodecCapability(json& codec);
void validateRtcpFeedback(json& fb);
void validateRtpHeaderExtension(json& ext);
void validateRtpParameters(json& params);
void validateRtpCodecParameters(json& codec);
void validateRtpHeaderExtensionParameters(json& ext);
void validateRtpEncodingParameters(json& encoding);
void validateRtcpParameters(json& rtcp);

// Transport records.
void validateIceParameters(json& params);
void validateIceCandidates(json& params);
void validateIceCandidate(json& params);
void validateDtlsParameters(json& params);
void validateDtlsFingerprint(json& params);
void validateSctpCapabilities(json& caps);
void validateNumSctpStreams(json& numStreams);
void validateSctpParameters(json& params);

void validateProducerCodecOptions(json& params);

// Negotiation. `localCaps` first: the argument order decides which payload types are whose.
[[nodiscard]] json getExtendedRtpCapabilities(json& localCaps, json& remoteCaps);
[[nodiscard]] json getRecvRtpCapabilities(const json& extendedRtpCapabilities);
[[nodiscard]] bool canSend(const std::string& kind, const json& extendedRtpCapabilities);
[[nodiscard]] bool canReceive(json& rtpParameters, const json& extendedRtpCapabilities);
// `capCodec` may be null (no codec asked for). Throws "no matching codec found".
[[nodiscard]] json reduceCodecs(const json& codecs, const json* capCodec);
[[nodiscard]] json generateProbatorRtpParameters(const json& videoRtpParameters);
[[nodiscard]] json getSendingRtpParameters(const std::string& kind,
                                           const json& extendedRtpCapabilities);
[[nodiscard]] json getSendingRemoteRtpParameters(const std::string& kind,
                                                 const json& extendedRtpCapabilities);

}  // namespace ploxa::mediaclient::ortc
