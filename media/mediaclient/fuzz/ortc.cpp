// The media client library's readers of SFU and local input: the validators, negotiation
// between local and router capabilities, and what is extracted from a local description.
// The first byte picks the reader. The library reports bad input by throwing (its
// boundary catches every exception), so only a crash or undefined behaviour is a finding
// there. A validator also completes what it accepts with its defaults: what it accepted, it
// accepts again and leaves unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/fuzz/fuzz.h"
#include "ploxa/mediaclient/ortc.h"
#include "ploxa/mediaclient/scalability_mode.h"
#include "ploxa/mediaclient/sdp/utils.h"
#include "ploxa/sdp/sdp.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace ortc = ploxa::mediaclient::ortc;
namespace utils = ploxa::mediaclient::Sdp::Utils;
using nlohmann::json;

using Validator = void (*)(json&);
constexpr Validator kValidators[] = {
    ortc::validateRtpCapabilities,
    ortc::validateRtpCodecCapability,
    ortc::validateRtcpFeedback,
    ortc::validateRtpHeaderExtension,
    ortc::validateRtpParameters,
    ortc::validateRtpCodecParameters,
    ortc::validateRtpHeaderExtensionParameters,
    ortc::validateRtpEncodingParameters,
    ortc::validateRtcpParameters,
    ortc::validateIceParameters,
    ortc::validateIceCandidates,
    ortc::validateIceCandidate,
    ortc::validateDtlsParameters,
    ortc::validateDtlsFingerprint,
    ortc::validateSctpCapabilities,
    ortc::validateNumSctpStreams,
    ortc::validateSctpParameters,
    ortc::validateProducerCodecOptions,
};

// {"local": capabilities, "remote": capabilities, "parameters": RTP parameters}
void negotiate(json& input) {
  if (!input.is_object()) return;
  json local = input.value("local", json::object());
  json remote = input.value("remote", json::object());
  ortc::validateRtpCapabilities(local);
  ortc::validateRtpCapabilities(remote);
  const json extended = ortc::getExtendedRtpCapabilities(local, remote);
  (void)ortc::getRecvRtpCapabilities(extended);
  for (const char* kind : {"audio", "video"}) {
    if (!ortc::canSend(kind, extended)) continue;
    const json sending = ortc::getSendingRtpParameters(kind, extended);
    (void)ortc::getSendingRemoteRtpParameters(kind, extended);
    (void)ortc::reduceCodecs(sending.at("codecs"), nullptr);
  }
  json parameters = input.value("parameters", json::object());
  ortc::validateRtpParameters(parameters);
  (void)ortc::canReceive(parameters, extended);
  if (parameters.value("codecs", json::array()).size() > 0) {
    (void)ortc::generateProbatorRtpParameters(parameters);
  }
}

void extract(const std::string& text) {
  const json session = ploxa::sdp::parse(text);
  (void)utils::extractRtpCapabilities(session);
  (void)utils::extractDtlsParameters(session);
  for (json section : session.at("media")) {
    (void)utils::getCname(section);
    (void)utils::getRtpEncodings(section);
    utils::addLegacySimulcast(section, 3);
  }
}

void run(const std::uint8_t* data, std::size_t size) {
  const std::string text(ploxa::fuzz::as_text(data + 1, size - 1));
  const std::size_t pick = data[0] % (std::size(kValidators) + 3);
  if (pick == std::size(kValidators)) return extract(text);
  if (pick == std::size(kValidators) + 1) {
    (void)ploxa::mediaclient::parseScalabilityMode(text);
    return;
  }
  auto value = ploxa::wire_json::parse_json(text);
  if (!value) return;
  if (pick == std::size(kValidators) + 2) return negotiate(*value);
  kValidators[pick](*value);
  json again = *value;
  try {
    kValidators[pick](again);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a validated value fails again: %s\n", e.what());
    PLOXA_FUZZ_CHECK(false);
  }
  PLOXA_FUZZ_CHECK(again == *value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  try {
    run(data, size);
  } catch (const std::exception&) {
  }
  return 0;
}
