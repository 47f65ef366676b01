// Extended and receiving RTP capabilities, probator and sending RTP parameters.
#define MSC_CLASS "ortc"

#include <cstdint>
#include <string>

#include "ortc_matching.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"
#include "ploxa/mediaclient/rtp_header_extension_uris.h"

namespace ploxa::mediaclient::ortc {

namespace {

// Merges a matched pair into one entry that keeps both sides' payload types and parameters apart,
// so later steps can pick the side they need. Payload types missing from the input become null,
// and the RTX ones stay null until pairRtx fills them.
json extendedCodec(const json& localCodec, const json& remoteCodec) {
  json codec = {
      {"mimeType", localCodec.at("mimeType")},
      {"kind", localCodec.at("kind")},
      {"clockRate", localCodec.at("clockRate")},
      {"localPayloadType", localCodec.value("preferredPayloadType", json())},
      {"localRtxPayloadType", nullptr},
      {"remotePayloadType", remoteCodec.value("preferredPayloadType", json())},
      {"remoteRtxPayloadType", nullptr},
      {"localParameters", localCodec.at("parameters")},
      {"remoteParameters", remoteCodec.at("parameters")},
      {"rtcpFeedback", json::array()},
  };
  // Keeps only feedback that both sides list with the same type and parameter. The break stops a
  // local entry from being added twice when the remote list repeats it.
  for (const auto& localFb : localCodec.at("rtcpFeedback")) {
    for (const auto& remoteFb : remoteCodec.at("rtcpFeedback")) {
      if (remoteFb.at("type") == localFb.at("type") &&
          remoteFb.at("parameter") == localFb.at("parameter")) {
        codec.at("rtcpFeedback").push_back(remoteFb);
        break;
      }
    }
  }
  if (localCodec.contains("channels")) codec["channels"] = localCodec.at("channels");
  return codec;
}

// Finds the RTX codec whose "apt" names the given payload type. The result points into the passed
// array, so it is valid only while that array is left unchanged; null means there is none.
const json* findRtxFor(const json& codecs, const json& payloadType) {
  for (const auto& codec : codecs) {
    if (!isRtxCodec(codec)) continue;
    const auto& parameters = codec.at("parameters");
    if (parameters.contains("apt") && parameters.at("apt") == payloadType) return &codec;
  }
  return nullptr;
}

// Fills the RTX payload types only when both sides have an RTX codec for the entry; otherwise both
// stay null and no RTX is used. For example, local 96 with RTX 97 and remote 101 with RTX 102
// store 97 as the local and 102 as the remote RTX type.
void pairRtx(json& extended, const json& localCaps, const json& remoteCaps) {
  for (auto& codec : extended.at("codecs")) {
    const json* localRtx = findRtxFor(localCaps.at("codecs"), codec.at("localPayloadType"));
    if (localRtx == nullptr) continue;
    const json* remoteRtx = findRtxFor(remoteCaps.at("codecs"), codec.at("remotePayloadType"));
    if (remoteRtx == nullptr) continue;
    codec.at("localRtxPayloadType") = localRtx->value("preferredPayloadType", json());
    codec.at("remoteRtxPayloadType") = remoteRtx->value("preferredPayloadType", json());
  }
}

// The router's direction, seen from the local side; empty when it names none of the four.
std::string reverseDirection(const std::string& direction) {
  if (direction == "sendrecv") return "sendrecv";
  if (direction == "recvonly") return "sendonly";
  if (direction == "sendonly") return "recvonly";
  if (direction == "inactive") return "inactive";
  return "";
}

// Keeps the extensions that both sides know under the same kind and URI, in the remote side's
// order.
void addHeaderExtensions(json& extended, const json& localCaps, const json& remoteCaps) {
  for (const auto& remoteExt : remoteCaps.at("headerExtensions")) {
    const json* match = nullptr;
    for (const auto& localExt : localCaps.at("headerExtensions")) {
      if (localExt.at("kind") == remoteExt.at("kind") &&
          localExt.at("uri") == remoteExt.at("uri")) {
        match = &localExt;
        break;
      }
    }
    if (match == nullptr) continue;
    // Sending uses the local id and receiving the remote one, so both are kept; the encryption
    // preference comes from the local side.
    json ext = {
        {"kind", remoteExt.at("kind")},
        {"uri", remoteExt.at("uri")},
        {"sendId", (*match).at("preferredId")},
        {"recvId", remoteExt.at("preferredId")},
        {"encrypt", (*match).at("preferredEncrypt")},
    };
    const std::string direction = reverseDirection(remoteExt.at("direction").get<std::string>());
    // An unknown direction leaves the key out, and the functions that build sending and receiving
    // lists skip entries without it.
    if (!direction.empty()) ext["direction"] = direction;
    extended.at("headerExtensions").push_back(std::move(ext));
  }
}

// Builds the RTX entry for a media codec. The key names are parameters because sending reads the
// local payload types and writes "payloadType", while receiving reads the remote ones and writes
// "preferredPayloadType". For video with RTX type 97 and media type 96, the result is "video/rtx"
// with 97 and an "apt" of 96.
json rtxCodec(const json& codec, const char* payloadKey, const char* mediaPayloadKey,
              const char* payloadTypeName) {
  return {
      {"mimeType", codec.at("kind").get<std::string>() + "/rtx"},
      {payloadTypeName, codec.at(payloadKey)},
      {"clockRate", codec.at("clockRate")},
      {"parameters",
       {{"apt", static_cast<std::uint64_t>(codec.at(mediaPayloadKey).get<std::uint8_t>())}}},
      {"rtcpFeedback", json::array()},
  };
}

void removeFeedback(json& codecs, bool removeRemb, bool removeTransportCc) {
  for (auto& codec : codecs) {
    auto& feedback = codec.at("rtcpFeedback");
    for (auto it = feedback.begin(); it != feedback.end();) {
      const auto& type = (*it).at("type");
      if ((removeRemb && type == "goog-remb") || (removeTransportCc && type == "transport-cc")) {
        // Erasing returns the iterator to the next element, so the loop advances by itself only
        // when nothing was removed.
        it = feedback.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool hasExtension(const json& headerExtensions, const char* uri) {
  for (const auto& ext : headerExtensions) {
    if (ext.at("uri") == uri) return true;
  }
  return false;
}

// Builds the parameters for one kind with local payload types and local extension ids. The key
// chooses whose codec parameters are copied, which is the one difference between the local and the
// remote variant at this stage. The mid is null and the encodings are empty in the result.
json sendingParameters(const std::string& kind, const json& extended, const char* parametersKey) {
  json params = {{"mid", nullptr},
                 {"codecs", json::array()},
                 {"headerExtensions", json::array()},
                 {"encodings", json::array()},
                 {"rtcp", json::object()}};
  for (const auto& codec : extended.at("codecs")) {
    if (codec.at("kind").get<std::string>() != kind) continue;
    json media = {{"mimeType", codec.at("mimeType")},
                  {"payloadType", codec.at("localPayloadType")},
                  {"clockRate", codec.at("clockRate")},
                  {"parameters", codec.at(parametersKey)},
                  {"rtcpFeedback", codec.at("rtcpFeedback")}};
    if (codec.contains("channels")) media["channels"] = codec.at("channels");
    params.at("codecs").push_back(std::move(media));
    // The RTX entry goes directly behind its media codec; reduceCodecs relies on this order to
    // find the pair.
    if (!codec.at("localRtxPayloadType").is_null()) {
      params.at("codecs").push_back(
          rtxCodec(codec, "localRtxPayloadType", "localPayloadType", "payloadType"));
    }
  }
  for (const auto& ext : extended.at("headerExtensions")) {
    if (ext.at("kind").get<std::string>() != kind) continue;
    if (!ext.contains("direction")) continue;
    const auto direction = ext.at("direction").get<std::string>();
    // Only extensions usable in the sending direction, seen from the local side, are kept.
    if (direction != "sendrecv" && direction != "sendonly") continue;
    params.at("headerExtensions")
        .push_back({{"uri", ext.at("uri")},
                    {"id", ext.at("sendId")},
                    {"encrypt", ext.at("encrypt")},
                    {"parameters", json::object()}});
  }
  return params;
}

}  // namespace

// Both arguments are mutable because matching runs with its modify flag on; callers that need
// their originals have to pass copies. The result follows the order of the remote codecs, and each
// of them takes the first local codec that matches, so the router's order decides the preference.
json getExtendedRtpCapabilities(json& localCaps, json& remoteCaps) {
  validateRtpCapabilities(localCaps);
  validateRtpCapabilities(remoteCaps);

  json extended = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
  for (auto& remoteCodec : remoteCaps.at("codecs")) {
    // RTX codecs are not matched as media; pairRtx attaches them afterwards through their "apt"
    // values.
    if (isRtxCodec(remoteCodec)) continue;
    for (auto& localCodec : localCaps.at("codecs")) {
      if (matchCodecs(localCodec, remoteCodec, /*strict=*/true, /*modify=*/true)) {
        extended.at("codecs").push_back(extendedCodec(localCodec, remoteCodec));
        break;
      }
    }
  }
  // Has to run after the codec loop, since it looks up RTX by the payload types stored in the
  // extended entries.
  pairRtx(extended, localCaps, remoteCaps);
  addHeaderExtensions(extended, localCaps, remoteCaps);
  return extended;
}

// Describes what the local side can receive: payload types and extension ids are the remote side's
// numbers, while the codec parameters are the local ones. An RTX entry follows its media codec
// when the pair has one.
json getRecvRtpCapabilities(const json& extendedRtpCapabilities) {
  json caps = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
  for (const auto& codec : extendedRtpCapabilities.at("codecs")) {
    json media = {{"mimeType", codec.at("mimeType")},
                  {"kind", codec.at("kind")},
                  {"preferredPayloadType", codec.at("remotePayloadType")},
                  {"clockRate", codec.at("clockRate")},
                  {"parameters", codec.at("localParameters")},
                  {"rtcpFeedback", codec.at("rtcpFeedback")}};
    if (codec.contains("channels")) media["channels"] = codec.at("channels");
    caps.at("codecs").push_back(std::move(media));
    if (!codec.at("remoteRtxPayloadType").is_null()) {
      json rtx =
          rtxCodec(codec, "remoteRtxPayloadType", "remotePayloadType", "preferredPayloadType");
      // Capabilities need a kind on each codec, which the shared RTX builder leaves out because
      // sending parameters have none.
      rtx["kind"] = codec.at("kind");
      caps.at("codecs").push_back(std::move(rtx));
    }
  }
  for (const auto& ext : extendedRtpCapabilities.at("headerExtensions")) {
    if (!ext.contains("direction")) continue;
    // Directions were already turned to the local view, so "recvonly" here means that the router
    // sends the extension.
    if (ext.at("direction") != "sendrecv" && ext.at("direction") != "recvonly") continue;
    caps.at("headerExtensions")
        .push_back({{"kind", ext.at("kind")},
                    {"uri", ext.at("uri")},
                    {"preferredId", ext.at("recvId")},
                    {"preferredEncrypt", ext.at("encrypt")},
                    {"direction", ext.at("direction")}});
  }
  return caps;
}

// One codec of the kind is enough; RTX plays no part, as the extended list has no separate entries
// for it.
bool canSend(const std::string& kind, const json& extendedRtpCapabilities) {
  for (const auto& codec : extendedRtpCapabilities.at("codecs")) {
    if (codec.at("kind") == kind) return true;
  }
  return false;
}

// Only the first codec decides, by comparing its payload type with the remote ones in the extended
// list. An empty codec list gives false, which also protects the access to the first element.
bool canReceive(json& rtpParameters, const json& extendedRtpCapabilities) {
  validateRtpParameters(rtpParameters);
  if (rtpParameters.at("codecs").empty()) return false;
  const auto& firstCodec = rtpParameters.at("codecs").at(0);
  for (const auto& codec : extendedRtpCapabilities.at("codecs")) {
    if (codec.at("remotePayloadType") == firstCodec.at("payloadType")) return true;
  }
  return false;
}

// Cuts a list down to one media codec plus its RTX codec, if that follows directly. Without a
// requested codec the first one is taken: a list with payload types 96, 97 (RTX of 96) and 98
// becomes 96 and 97. With a request, the first match is taken instead.
json reduceCodecs(const json& codecs, const json* capCodec) {
  json filtered = json::array();
  if (capCodec == nullptr || !capCodec->is_object()) {
    if (!codecs.empty()) {
      filtered.push_back(codecs[0]);
      if (codecs.size() > 1 && isRtxCodec(codecs[1])) filtered.push_back(codecs[1]);
    }
  } else {
    // Matching takes mutable references, so it runs on copies, and the entry added to the result
    // is the original one.
    json requested = *capCodec;
    for (std::size_t i = 0; i < codecs.size(); ++i) {
      json candidate = codecs[i];
      if (!matchCodecs(candidate, requested, /*strict=*/false, /*modify=*/false)) continue;
      filtered.push_back(codecs[i]);
      if (i + 1 < codecs.size() && isRtxCodec(codecs[i + 1])) filtered.push_back(codecs[i + 1]);
      break;
    }
  }
  // Reached for an empty input as well as for a request that nothing matches, so a returned list
  // has at least one codec.
  if (filtered.empty()) MSC_THROW_TYPE_ERROR("no matching codec found");
  return filtered;
}

// Derives the probing stream's parameters from a video consumer's: its first codec, a fixed mid
// and cname, and one encoding with a fixed SSRC. Validation runs on a copy, so the argument stays
// unchanged.
json generateProbatorRtpParameters(const json& videoRtpParameters) {
  json validated = videoRtpParameters;
  validateRtpParameters(validated);
  json params = {{"mid", ProbatorMid},
                 {"codecs", json::array()},
                 {"headerExtensions", json::array()},
                 {"encodings", json::array()},
                 {"rtcp", {{"cname", "probator"}}}};
  // canReceive accepted these parameters, so there is a first codec.
  if (!validated.at("codecs").empty()) params.at("codecs").push_back(validated.at("codecs").at(0));
  for (const auto& ext : validated.at("headerExtensions")) {
    // Of the extensions, only the two that serve bandwidth estimation are carried over.
    if (ext.at("uri") == kAbsSendTimeUri || ext.at("uri") == kTransportSequenceNumberUri) {
      params.at("headerExtensions").push_back(ext);
    }
  }
  params.at("encodings").push_back({{"ssrc", std::uint64_t{1234}}});
  return params;
}

json getSendingRtpParameters(const std::string& kind, const json& extendedRtpCapabilities) {
  return sendingParameters(kind, extendedRtpCapabilities, "localParameters");
}

// Uses the remote side's codec parameters, then keeps at most one bandwidth feedback type, chosen
// by the negotiated extensions.
json getSendingRemoteRtpParameters(const std::string& kind, const json& extendedRtpCapabilities) {
  json params = sendingParameters(kind, extendedRtpCapabilities, "remoteParameters");
  const auto& headerExtensions = params.at("headerExtensions");
  // The transport sequence number is tested first, so it wins when both extensions are present:
  // "transport-cc" stays and "goog-remb" goes. With absolute send time alone it is the reverse,
  // and with neither both are removed, as neither would have the extension it depends on.
  if (hasExtension(headerExtensions, kTransportSequenceNumberUri)) {
    removeFeedback(params.at("codecs"), /*removeRemb=*/true, /*removeTransportCc=*/false);
  } else if (hasExtension(headerExtensions, kAbsSendTimeUri)) {
    removeFeedback(params.at("codecs"), /*removeRemb=*/false, /*removeTransportCc=*/true);
  } else {
    removeFeedback(params.at("codecs"), /*removeRemb=*/true, /*removeTransportCc=*/true);
  }
  return params;
}

}  // namespace ploxa::mediaclient::ortc
