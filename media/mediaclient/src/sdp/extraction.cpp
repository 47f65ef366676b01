// Native RTP capabilities and local DTLS parameters from a parsed local description.
#define MSC_CLASS "Sdp::Utils"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/sdp/utils.h"
#include "ploxa/sdp/sdp.h"

namespace ploxa::mediaclient::Sdp::Utils {

namespace {

using json = nlohmann::json;
using PayloadMap = std::map<std::uint8_t, json>;

// Payload types have 7 bits: a larger number must not wrap onto another codec's type.
bool isPayloadType(std::int64_t value) {
  return value >= 0 && value <= 127;
}

// Gives nothing for a value that is not an integer from 0 to 127, so callers can narrow to 8 bits
// without loss.
std::optional<std::uint8_t> payloadType(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // Large unsigned numbers are refused before the signed read below, which could not hold those
  // above the signed 64-bit maximum.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > 127) return std::nullopt;
  if (!isPayloadType(value.get<std::int64_t>())) return std::nullopt;
  return static_cast<std::uint8_t>(value.get<std::int64_t>());
}

// Lets callers loop over an optional list: a missing key or a value that is not an array gives a
// shared empty array. It returns a reference, so the section must outlive the loop.
const json& listOf(const json& section, const char* key) {
  static const auto& empty = *new json(json::array());
  auto it = section.find(key);
  return it != section.end() && it->is_array() ? *it : empty;
}

// Creates the codec entries that readFmtp and readRtcpFb later fill in. It also notes which
// payload types belong to this section, as the map is shared by audio and video.
void readRtp(const json& section, const std::string& kind, PayloadMap& codecs,
             std::vector<std::uint8_t>& sectionPayloads) {
  for (const auto& rtp : listOf(section, "rtp")) {
    json codec = {{"kind", kind},
                  {"mimeType", kind + "/" + rtp.at("codec").get<std::string>()},
                  {"preferredPayloadType", rtp.at("payload")},
                  {"clockRate", rtp.value("rate", json())},
                  {"parameters", json::object()},
                  {"rtcpFeedback", json::array()}};
    if (kind == "audio") {
      auto encoding = rtp.find("encoding");
      // Audio channels come as text after the clock rate: "opus/48000/2" gives 2, and "PCMU/8000"
      // has no such part and gives 1.
      codec["channels"] = encoding != rtp.end() && encoding->is_string()
                              ? std::stoi(encoding->get<std::string>())
                              : 1;
    }
    const auto payload = payloadType(codec["preferredPayloadType"]);
    if (!payload) MSC_THROW_TYPE_ERROR("invalid payload type in rtpmap");
    // The payload type was read from the codec above, before this move empties it. A repeated
    // payload type replaces the earlier entry.
    codecs[*payload] = std::move(codec);
    sectionPayloads.push_back(*payload);
  }
}

void readFmtp(const json& section, PayloadMap& codecs) {
  for (const auto& fmtp : listOf(section, "fmtp")) {
    json parameters = ploxa::sdp::parseParams(fmtp.at("config").get<std::string>());
    const auto payload = payloadType(fmtp.at("payload"));
    auto it = payload ? codecs.find(*payload) : codecs.end();
    // Parameters for a payload type without an rtpmap entry have no codec to go to and are
    // dropped.
    if (it == codecs.end()) continue;
    // profile-id becomes a number, so "2" is stored as 2.
    if (parameters.contains("profile-id") && parameters["profile-id"].is_string()) {
      parameters["profile-id"] = std::stoi(parameters["profile-id"].get<std::string>());
    }
    // Replaces the whole object, so the last fmtp entry for a payload type wins.
    it->second["parameters"] = std::move(parameters);
  }
}

void readRtcpFb(const json& section, PayloadMap& codecs,
                const std::vector<std::uint8_t>& sectionPayloads) {
  for (const auto& fb : listOf(section, "rtcpFb")) {
    json feedback = {{"type", fb.at("type")}};
    if (fb.contains("subtype")) feedback["parameter"] = fb.at("subtype");
    // Read as text because it may be "*" as well as a number.
    const std::string payload = fb.at("payload").get<std::string>();
    // "*" applies the feedback to every codec of the section.
    if (payload == "*") {
      // Walks the section's own payload types, not the whole map, which would give video feedback
      // to audio codecs too.
      for (auto pt : sectionPayloads) {
        if (auto it = codecs.find(pt); it != codecs.end()) {
          it->second["rtcpFeedback"].push_back(feedback);
        }
      }
      continue;
    }
    const auto number = std::stoll(payload);
    // The range is checked before narrowing: 300 would otherwise become 44 and hit another codec.
    auto it = isPayloadType(number) ? codecs.find(static_cast<std::uint8_t>(number)) : codecs.end();
    if (it == codecs.end()) continue;
    it->second["rtcpFeedback"].push_back(std::move(feedback));
  }
}

}  // namespace

// Uses the first audio and the first video section and skips later ones of the same kind, as well
// as other kinds, so codecs and extensions are not gathered twice.
json extractRtpCapabilities(const json& sdpObject) {
  PayloadMap codecs;
  json headerExtensions = json::array();
  bool gotAudio = false;
  bool gotVideo = false;

  for (const auto& section : listOf(sdpObject, "media")) {
    const std::string kind = section.at("type").get<std::string>();
    if (kind == "audio" && !gotAudio) {
      gotAudio = true;
    } else if (kind == "video" && !gotVideo) {
      gotVideo = true;
    } else {
      continue;
    }
    std::vector<std::uint8_t> sectionPayloads;
    // readRtp must come first: the next two calls only extend codecs already in the map.
    readRtp(section, kind, codecs, sectionPayloads);
    readFmtp(section, codecs);
    readRtcpFb(section, codecs, sectionPayloads);
    for (const auto& ext : listOf(section, "ext")) {
      headerExtensions.push_back(
          {{"kind", kind}, {"uri", ext.at("uri")}, {"preferredId", ext.at("value")}});
    }
  }

  json caps = {{"codecs", json::array()},
               {"headerExtensions", std::move(headerExtensions)},
               {"fecMechanisms", json::array()}};
  // The map is sorted, so codecs come out by rising payload type, not in the order of the
  // description.
  for (auto& [payload, codec] : codecs) caps["codecs"].push_back(std::move(codec));
  return caps;
}

// Takes the role and fingerprint from the first media section that has ICE credentials and a port
// other than 0. A fingerprint in that section goes before one at session level.
json extractDtlsParameters(const json& sdpObject) {
  const json* chosen = nullptr;
  for (const auto& section : listOf(sdpObject, "media")) {
    if (!section.contains("iceUfrag")) continue;
    auto port = section.find("port");
    if (port == section.end() || *port == 0) continue;
    chosen = &section;
    break;
  }

  const json* fingerprint = nullptr;
  if (chosen != nullptr && chosen->contains("fingerprint")) {
    fingerprint = &chosen->at("fingerprint");
  } else if (sdpObject.contains("fingerprint")) {
    fingerprint = &sdpObject.at("fingerprint");
  }

  // Stays empty when there is no usable section or its "setup" is missing or has another value.
  std::string role;
  if (chosen != nullptr && chosen->contains("setup")) {
    const std::string setup = chosen->at("setup").get<std::string>();
    if (setup == "active") {
      role = "client";
    } else if (setup == "passive") {
      role = "server";
    } else if (setup == "actpass") {
      role = "auto";
    }
  }

  json algorithm;
  json value;
  if (fingerprint != nullptr && fingerprint->is_object()) {
    algorithm = fingerprint->value("type", json());
    value = fingerprint->value("hash", json());
  }
  // There is one fingerprint entry in the list even when none was found; its algorithm and value
  // are then null.
  return {{"role", role},
          {"fingerprints", json::array({{{"algorithm", algorithm}, {"value", value}}})}};
}

}  // namespace ploxa::mediaclient::Sdp::Utils
