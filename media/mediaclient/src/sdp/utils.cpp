// Reads and rewrites the JSON form of a parsed SDP media section for the sending side. From an
// offer it takes the CNAME and the SSRCs, which it pairs with their RTX streams to form RTP
// encodings. It can also rewrite an offer that has one stream into one with several consecutive
// SSRCs, and the encodings must then be read from the rewritten section. For answers it carries
// the Opus stereo setting over into the format parameters. The functions keep no state; results
// are returned or written into the JSON passed in.
#define MSC_CLASS "Sdp::Utils"

#include "ploxa/mediaclient/sdp/utils.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/utils.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/sdp/sdp.h"

namespace ploxa::mediaclient::Sdp::Utils {

namespace {

using json = nlohmann::json;

// The number may be stored signed or unsigned, so it is read at 64 bits in its own form and then
// narrowed. A value that is not a number makes the JSON library throw.
std::uint32_t ssrcOf(const json& value) {
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return static_cast<std::uint32_t>(value.get<std::int64_t>());
}

// Text that does not start with a number makes stoul throw.
std::uint32_t ssrcOfText(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text));
}

// A line with no attribute, or one that is not a string, counts as no match instead of raising an
// error.
bool isAttribute(const json& line, const char* attribute) {
  auto it = line.find("attribute");
  return it != line.end() && it->is_string() && *it == attribute;
}

// The media SSRC and its RTX SSRC of each "FID" group, the later group winning.
std::map<std::uint32_t, std::uint32_t> fidPairs(const json& offerMediaObject,
                                                std::vector<std::uint32_t>& ssrcs) {
  std::map<std::uint32_t, std::uint32_t> pairs;
  if (!offerMediaObject.contains("ssrcGroups")) return pairs;
  for (const auto& group : offerMediaObject.at("ssrcGroups")) {
    if (group.at("semantics").get<std::string>() != "FID") continue;
    const auto words = mediaclient::Utils::split(group.at("ssrcs").get<std::string>(), ' ');
    if (words.size() < 2) continue;  // names no RTX stream
    const std::uint32_t media = ssrcOfText(words[0]);
    const std::uint32_t rtx = ssrcOfText(words[1]);
    // Also edits the caller's list: with 1000 and 1001 in it and a group "1000 1001", 1001 is
    // removed and the pair 1000 to 1001 is returned. Otherwise the RTX stream would become an
    // encoding of its own.
    std::erase(ssrcs, rtx);
    pairs[media] = rtx;
  }
  return pairs;
}

// The second SSRC of the first group that starts with `ssrc`, or 0.
std::uint32_t rtxSsrcOf(const json& offerMediaObject, std::uint32_t ssrc) {
  for (const auto& group : offerMediaObject.value("ssrcGroups", json::array())) {
    // Unlike fidPairs, this passes over incomplete groups instead of throwing. The presence check
    // must come first, since reading a missing key of a const JSON object is undefined.
    if (!group.contains("semantics") || !group["semantics"].is_string()) continue;
    if (!group.contains("ssrcs") || !group["ssrcs"].is_string()) continue;
    const auto words = mediaclient::Utils::split(group["ssrcs"].get<std::string>(), ' ');
    if (words.size() < 2 || ssrcOfText(words[0]) != ssrc) continue;
    return ssrcOfText(words[1]);
  }
  return 0;
}

json ssrcLine(std::uint32_t ssrc, const char* attribute, const std::string& value) {
  return {{"id", ssrc}, {"attribute", attribute}, {"value", value}};
}

// An integer is written whole: cutting it to 32 bits would change the parameter.
std::string paramText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Default stream formatting applies, so 0.5 gives "0.5" and 1.0 gives "1".
  if (value.is_number_float()) {
    std::ostringstream out;
    out << value.get<float>();
    return out.str();
  }
  // Tested before the signed case because the library counts unsigned numbers as integers too;
  // values above the signed 64-bit range would otherwise change.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  // Booleans, null, arrays and objects have no text form here and leave the value empty.
  return "";
}

// Builds text such as "minptime=10;useinbandfec=1". The JSON object sorts its keys, so the order
// is alphabetical and may differ from the text that was parsed.
std::string writeParams(const json& params) {
  std::string config;
  for (const auto& [key, value] : params.items()) {
    if (!config.empty()) config += ';';
    config += key + "=" + paramText(value);
  }
  return config;
}

}  // namespace

// The first cname line wins; without one the result is an empty string, not an error.
std::string getCname(const json& offerMediaObject) {
  if (!offerMediaObject.contains("ssrcs")) return "";
  for (const auto& line : offerMediaObject.at("ssrcs")) {
    if (isAttribute(line, "cname")) return line.value("value", "");
  }
  return "";
}

json getRtpEncodings(const json& offerMediaObject) {
  std::vector<std::uint32_t> ssrcs;
  if (offerMediaObject.contains("ssrcs")) {
    for (const auto& line : offerMediaObject.at("ssrcs")) ssrcs.push_back(ssrcOf(line.at("id")));
  }
  if (ssrcs.empty()) MSC_THROW_ERROR("no a=ssrc lines found");
  std::vector<std::uint32_t> unique;
  for (auto ssrc : ssrcs) {
    // An SSRC has one line per attribute, so 1000, 1000, 1001, 1001 shrinks to 1000, 1001. Only
    // neighbours are compared, which relies on the lines of one SSRC standing together.
    if (unique.empty() || unique.back() != ssrc) unique.push_back(ssrc);
  }
  // Must run before the loop, as it takes the RTX SSRCs out of the list. With the pair 1000 and
  // 1001, one encoding for 1000 results, with 1001 as its rtx.
  const auto pairs = fidPairs(offerMediaObject, unique);

  json encodings = json::array();
  for (auto ssrc : unique) {
    mediasoupclient::RtpEncodingParameters encoding;
    encoding.ssrc = ssrc;
    if (auto it = pairs.find(ssrc); it != pairs.end())
      encoding.rtx = mediasoupclient::SsrcObj{it->second};
    encodings.push_back(wire_json::to_value(encoding));
  }
  return encodings;
}

void addLegacySimulcast(json& offerMediaObject, std::uint8_t numStreams) {
  if (numStreams < 2) return;
  // A copy, so the line pointers taken below do not point into the object that is rewritten at the
  // end.
  const json ssrcs = offerMediaObject.value("ssrcs", json::array());

  const json* msidLine = nullptr;
  for (const auto& line : ssrcs) {
    if (isAttribute(line, "msid")) {
      msidLine = &line;
      break;
    }
  }
  if (msidLine == nullptr) MSC_THROW_ERROR("a=ssrc line with msid information not found");
  const auto msid = mediaclient::Utils::split(msidLine->at("value").get<std::string>(), ' ');
  // The value has to hold both a stream id and a track id, separated by a space.
  if (msid.size() < 2) MSC_THROW_ERROR("a=ssrc line with msid information not found");
  const std::string& streamId = msid[0];
  const std::string& trackId = msid[1];
  const std::uint32_t firstSsrc = ssrcOf(msidLine->at("id"));

  // Zero means no RTX stream, and then no FID groups are written.
  const std::uint32_t firstRtxSsrc = rtxSsrcOf(offerMediaObject, firstSsrc);

  const json* cnameLine = nullptr;
  for (const auto& line : ssrcs) {
    if (isAttribute(line, "cname") && line.contains("id") && line["id"].is_number()) {
      cnameLine = &line;
      break;
    }
  }
  if (cnameLine == nullptr) MSC_THROW_ERROR("CNAME line not found");
  const std::string cname = cnameLine->at("value").get<std::string>();

  std::vector<std::uint32_t> streamSsrcs;
  std::vector<std::uint32_t> rtxSsrcs;
  for (std::uint32_t i = 0; i < numStreams; ++i) {
    // Layers get consecutive SSRCs: with first SSRC 1000, RTX 2000 and three streams, the result
    // is a SIM group "1000 1001 1002" and FID groups "1000 2000", "1001 2001" and "1002 2002".
    streamSsrcs.push_back(firstSsrc + i);
    if (firstRtxSsrc != 0) rtxSsrcs.push_back(firstRtxSsrc + i);
  }

  json groups =
      json::array({{{"semantics", "SIM"}, {"ssrcs", mediaclient::Utils::join(streamSsrcs, ' ')}}});
  json lines = json::array();
  const std::string msidValue = streamId + " " + trackId;
  for (auto ssrc : streamSsrcs) {
    lines.push_back(ssrcLine(ssrc, "cname", cname));
    lines.push_back(ssrcLine(ssrc, "msid", msidValue));
  }
  // The RTX list is either empty or as long as the stream list, so one index serves both.
  for (std::size_t i = 0; i < rtxSsrcs.size(); ++i) {
    groups.push_back(
        {{"semantics", "FID"},
         {"ssrcs", std::to_string(streamSsrcs[i]) + " " + std::to_string(rtxSsrcs[i])}});
    lines.push_back(ssrcLine(rtxSsrcs[i], "cname", cname));
    lines.push_back(ssrcLine(rtxSsrcs[i], "msid", msidValue));
  }
  // The object is written only here, after the checks that can throw, so a failed call leaves the
  // offer as it was. Both old lists are replaced, not extended.
  offerMediaObject["ssrcGroups"] = std::move(groups);
  offerMediaObject["ssrcs"] = std::move(lines);
}

void applyCodecParameters(const json& offerRtpParameters, json& answerMediaObject) {
  for (const auto& codec : offerRtpParameters.at("codecs")) {
    std::string mimeType = codec.at("mimeType").get<std::string>();
    // Lowercased first so that "audio/OPUS" matches as well.
    for (char& c : mimeType) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (mimeType != "audio/opus") continue;
    const json& payloadType = codec.at("payloadType");

    bool hasRtp = false;
    for (const auto& rtp : answerMediaObject.value("rtp", json::array())) {
      if (rtp.contains("payload") && rtp["payload"] == payloadType) {
        hasRtp = true;
        break;
      }
    }
    // A payload type the answer does not list was not accepted, so it gets no format parameters.
    if (!hasRtp) continue;

    if (!answerMediaObject.contains("fmtp")) answerMediaObject["fmtp"] = json::array();
    json* fmtp = nullptr;
    for (auto& entry : answerMediaObject["fmtp"]) {
      if (entry.contains("payload") && entry["payload"] == payloadType) {
        fmtp = &entry;
        break;
      }
    }
    if (fmtp == nullptr) {
      answerMediaObject["fmtp"].push_back({{"payload", payloadType}, {"config", ""}});
      // Taken after the push, which may move the array's elements.
      fmtp = &answerMediaObject["fmtp"].back();
    }

    // Parsed, changed and written back as a whole, so the other parameters of the entry are kept.
    json params = ploxa::sdp::parseParams(fmtp->at("config").get<std::string>());
    json parameters = json::object();
    if (auto it = codec.find("parameters"); it != codec.end() && it->is_object()) {
      parameters = *it;
    }
    // The SFU sends "sprop-stereo" as the number 1 or 0 (validation refuses booleans in codec
    // parameters), so a number counts as much as a boolean.
    if (parameters.contains("sprop-stereo")) {
      const auto& stereo = parameters["sprop-stereo"];
      // What the sender announces as "sprop-stereo" becomes "stereo" in the answer: 1 or true
      // gives 1, 0 or false gives 0. Any other type leaves an existing "stereo" as it is.
      if (stereo.is_boolean()) params["stereo"] = stereo.get<bool>() ? 1 : 0;
      if (stereo.is_number_integer()) params["stereo"] = stereo.get<std::int64_t>() != 0 ? 1 : 0;
    }
    (*fmtp)["config"] = writeParams(params);
  }
}

}  // namespace ploxa::mediaclient::Sdp::Utils
