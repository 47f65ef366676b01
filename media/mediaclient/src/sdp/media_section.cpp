// The media sections of the remote SDP: the ICE part, answer sections and offer sections.
#include "media_section.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>

namespace ploxa::mediaclient::Sdp {

using json = nlohmann::json;

namespace {

std::string lowered(std::string text) {
  // Taking each character as unsigned matters: tolower is undefined for negative values, which
  // plain char can give for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "video/VP8" gives "VP8"; the prefix is matched whatever its case.
std::string getCodecName(const json& codec) {
  auto mimeType = codec.at("mimeType").get<std::string>();
  // Both prefixes are six characters long. "Audio/opus" gives "opus"; a shorter or different type
  // comes back whole.
  auto prefix = lowered(mimeType.substr(0, 6));
  if (prefix == "audio/" || prefix == "video/") return mimeType.substr(6);
  return mimeType;
}

// "key=value;key=value" in the keys' order; values of other kinds write nothing after "=".
std::string formatParameters(const json& parameters) {
  std::string text;
  for (const auto& [key, value] : parameters.items()) {
    if (!text.empty()) text += ';';
    text += key;
    text += '=';
    if (value.is_string()) {
      text += value.get<std::string>();
    } else if (value.is_number_float()) {
      // Written through a stream as single precision, which gives a short form such as "0.5"
      // instead of the trailing zeros of std::to_string.
      std::ostringstream out;
      out << static_cast<float>(value.get<double>());
      text += out.str();
    } else if (value.is_number_integer()) {
      text += std::to_string(value.get<std::int64_t>());
    }
  }
  return text;
}

json codecEntry(const json& codec) {
  json rtp = {{"payload", codec.at("payloadType")},
              {"codec", getCodecName(codec)},
              {"rate", codec.at("clockRate")}};
  if (codec.contains("channels")) {
    // The channel count is written only above 1: stereo Opus gets "encoding" 2, while mono leaves
    // it out, as an rtpmap without it means one channel.
    auto channels = codec.at("channels").get<std::uint8_t>();
    if (channels > 1) rtp["encoding"] = channels;
  }
  return rtp;
}

// Adds to the "rtcpFb" array the caller has created. Each feedback must have a "parameter", since
// at() throws when the key is missing.
void appendFeedback(json& mediaObject, const json& codec) {
  for (const auto& fb : codec.at("rtcpFeedback")) {
    mediaObject["rtcpFb"].push_back({{"payload", codec.at("payloadType")},
                                     {"type", fb.at("type")},
                                     {"subtype", fb.at("parameter")}});
  }
}

// Gives the format list of the m-line, in codec order: payload types 96 and 97 become "96 97".
std::string payloadList(const json& codecs) {
  std::string payloads;
  for (const auto& codec : codecs) {
    if (!payloads.empty()) payloads += ' ';
    payloads += std::to_string(codec.at("payloadType").get<std::uint8_t>());
  }
  return payloads;
}

// Remote DTLS role to "setup"; empty for a role outside the table.
std::string setupFor(const std::string& role) {
  // The DTLS client opens the handshake, hence "active"; the server waits for it. Callers write no
  // "setup" for an empty result.
  if (role == "client") return "active";
  if (role == "server") return "passive";
  if (role == "auto") return "actpass";
  return {};
}

// The producer's codec options, written into the answer's parameters and, for the options
// the sender must know, into the matching offer codec.
void applyCodecOptions(const json& codecOptions, const json& answerCodec, json& parameters,
                       json& offerRtpParameters) {
  // Found by payload type and changed in place, so the caller's offer parameters carry the options
  // afterwards. Without a match only the answer's parameters change.
  json* offerCodec = nullptr;
  for (auto& codec : offerRtpParameters.at("codecs")) {
    if (codec.at("payloadType") == answerCodec.at("payloadType")) {
      offerCodec = &codec;
      break;
    }
  }
  auto has = [&](const char* key) {
    return codecOptions.is_object() && codecOptions.contains(key);
  };
  // Gives 1 or 0 instead of a boolean, because formatParameters writes no value for a boolean:
  // true becomes "usedtx=1".
  auto flag = [&](const char* key) { return codecOptions.at(key).get<bool>() ? 1 : 0; };
  // For options both sides must know. The two keys differ where the answer and the offer use
  // different names for one setting.
  auto setBoth = [&](const char* option, const char* answerKey, const char* offerKey) {
    if (!has(option)) return;
    auto value = flag(option);
    parameters[answerKey] = value;
    if (offerCodec != nullptr) (*offerCodec)["parameters"][offerKey] = value;
  };
  // For options that go into the answer alone; the offer codec is left as it is.
  auto setNumber = [&](const char* option, const char* answerKey) {
    if (has(option)) parameters[answerKey] = codecOptions.at(option).get<std::uint32_t>();
  };

  auto mimeType = lowered(answerCodec.at("mimeType").get<std::string>());
  if (mimeType == "audio/opus") {
    // "stereo" in the answer tells what the receiver wants, "sprop-stereo" in the offer what the
    // sender is likely to send. With opusStereo true both are 1.
    setBoth("opusStereo", "stereo", "sprop-stereo");
    setBoth("opusFec", "useinbandfec", "useinbandfec");
    setBoth("opusDtx", "usedtx", "usedtx");
    setBoth("opusCbr", "cbr", "cbr");
    setNumber("opusMaxPlaybackRate", "maxplaybackrate");
    setNumber("opusMaxAverageBitrate", "maxaveragebitrate");
    setNumber("opusPtime", "ptime");
  } else if (mimeType == "video/vp8" || mimeType == "video/vp9" || mimeType == "video/h264" ||
             mimeType == "video/h265") {
    setNumber("videoGoogleStartBitrate", "x-google-start-bitrate");
    setNumber("videoGoogleMaxBitrate", "x-google-max-bitrate");
    setNumber("videoGoogleMinBitrate", "x-google-min-bitrate");
  }
}

}  // namespace

// ---- MediaSection ----

MediaSection::MediaSection(const json& iceParameters, const json& iceCandidates) {
  // Fills the ICE part shared by both kinds of section; the derived constructors add the rest to
  // the same object.
  SetIceParameters(iceParameters);
  mediaObject["candidates"] = json::array();
  for (const auto& candidate : iceCandidates) {
    // Component 1 is enough because RTCP shares the RTP port: the audio and video sections also
    // write "rtcp-mux".
    json object = {{"component", 1},
                   {"foundation", candidate.at("foundation")},
                   {"ip", candidate.at("ip")},
                   {"port", candidate.at("port")},
                   {"priority", candidate.at("priority")},
                   {"transport", candidate.at("protocol")},
                   {"type", candidate.at("type")}};
    // Copied only when present, as it applies to TCP candidates.
    if (candidate.contains("tcpType")) object["tcptype"] = candidate.at("tcpType");
    mediaObject["candidates"].push_back(std::move(object));
  }
  // The candidate list is complete at this point, so the end mark can be written at once.
  mediaObject["endOfCandidates"] = "end-of-candidates";
  mediaObject["iceOptions"] = "renomination";
}

// A later call overwrites just these two values, so the candidates and everything else in the
// section stay.
void MediaSection::SetIceParameters(const json& iceParameters) {
  mediaObject["iceUfrag"] = iceParameters.at("usernameFragment");
  mediaObject["icePwd"] = iceParameters.at("password");
}

std::string MediaSection::GetMid() const {
  return mediaObject.at("mid").get<std::string>();
}

std::string MediaSection::GetKind() const {
  return mediaObject.at("type").get<std::string>();
}

bool MediaSection::IsClosed() const {
  const auto it = mediaObject.find("port");
  // A section without a numeric port counts as open.
  return it != mediaObject.end() && it->is_number() && *it == 0;
}

// The port is left alone, so IsClosed does not become true through this call. The mid, kind and
// codecs also stay.
void MediaSection::Disable() {
  mediaObject["direction"] = "inactive";
  for (const char* key : {"ext", "ssrcs", "ssrcGroups", "simulcast", "rids"})
    mediaObject.erase(key);
}

// Beyond what Disable does, this sets the port to 0, which IsClosed tests, and drops
// "extmapAllowMixed". The mid and kind are kept, so GetMid and GetKind still work on a closed
// section.
void MediaSection::Close() {
  mediaObject["direction"] = "inactive";
  mediaObject["port"] = 0;
  for (const char* key : {"ext", "ssrcs", "ssrcGroups", "simulcast", "rids", "extmapAllowMixed"})
    mediaObject.erase(key);
}

// ---- AnswerMediaSection ----

AnswerMediaSection::AnswerMediaSection(const json& iceParameters, const json& iceCandidates,
                                       const json& dtlsParameters, const json& sctpParameters,
                                       const json& offerMediaObject, json& offerRtpParameters,
                                       json& answerRtpParameters, const json* codecOptions)
    : MediaSection(iceParameters, iceCandidates) {
  // The section mirrors the offered one: mid, kind and protocol are copied, because an answer must
  // match its m-line. Codecs come from the answer parameters, while extensions and simulcast also
  // depend on what was offered.
  const auto type = offerMediaObject.at("type").get<std::string>();
  mediaObject["mid"] = offerMediaObject.at("mid");
  mediaObject["type"] = type;
  mediaObject["protocol"] = offerMediaObject.at("protocol");
  // The address and port are placeholders, as the real ones are in the candidates. The port must
  // not be 0, or the section would count as closed.
  mediaObject["connection"] = {{"ip", "127.0.0.1"}, {"version", 4}};
  mediaObject["port"] = 7;
  const auto setup = setupFor(dtlsParameters.at("role").get<std::string>());
  if (!setup.empty()) mediaObject["setup"] = setup;

  if (type == "audio" || type == "video") {
    // Seen from the remote side, which receives what we send.
    mediaObject["direction"] = "recvonly";
    mediaObject["rtp"] = json::array();
    mediaObject["rtcpFb"] = json::array();
    mediaObject["fmtp"] = json::array();
    const bool withOptions = codecOptions != nullptr && !codecOptions->empty();
    for (const auto& codec : answerRtpParameters.at("codecs")) {
      mediaObject["rtp"].push_back(codecEntry(codec));
      // A copy, so codec options reach the SDP text without changing answerRtpParameters.
      // offerRtpParameters is different: applyCodecOptions may write into it.
      json parameters = codec.at("parameters");
      if (withOptions) applyCodecOptions(*codecOptions, codec, parameters, offerRtpParameters);
      auto config = formatParameters(parameters);
      // A codec without parameters gets no fmtp entry, which would otherwise have nothing after
      // the payload type.
      if (!config.empty())
        mediaObject["fmtp"].push_back({{"payload", codec.at("payloadType")}, {"config", config}});
      appendFeedback(mediaObject, codec);
    }
    mediaObject["payloads"] = payloadList(answerRtpParameters.at("codecs"));
    mediaObject["ext"] = json::array();
    const auto& offerExt = offerMediaObject.at("ext");
    for (const auto& ext : answerRtpParameters.at("headerExtensions")) {
      // An answer may only use extensions that were offered. They are compared by URI, and the id
      // written is the one from the answer parameters.
      const bool offered = std::any_of(offerExt.begin(), offerExt.end(), [&](const json& o) {
        return o.contains("uri") && o.at("uri") == ext.at("uri");
      });
      if (offered) mediaObject["ext"].push_back({{"uri", ext.at("uri")}, {"value", ext.at("id")}});
    }
    if (offerMediaObject.contains("extmapAllowMixed") &&
        offerMediaObject.at("extmapAllowMixed").is_string())
      mediaObject["extmapAllowMixed"] = "extmap-allow-mixed";
    // Simulcast is answered only when the offer has both the simulcast line and its rids. The
    // layer list is kept and the direction turned round, so an offered rid "r0" with "send" is
    // answered as "r0" with "recv".
    const auto simulcast = offerMediaObject.find("simulcast");
    const auto rids = offerMediaObject.find("rids");
    if (simulcast != offerMediaObject.end() && simulcast->is_object() &&
        rids != offerMediaObject.end() && rids->is_array()) {
      mediaObject["simulcast"] = {{"dir1", "recv"}, {"list1", simulcast->at("list1")}};
      mediaObject["rids"] = json::array();
      for (const auto& rid : *rids) {
        // Only the layers we send are answered; a rid without a direction is skipped too.
        if (rid.value("direction", "") != "send") continue;
        mediaObject["rids"].push_back({{"id", rid.at("id")}, {"direction", "recv"}});
      }
    }
    mediaObject["rtcpMux"] = "rtcp-mux";
    mediaObject["rtcpRsize"] = "rtcp-rsize";
  } else if (type == "application") {
    // A data channel section has no codecs or direction; it needs the SCTP port and the message
    // size limit.
    mediaObject["payloads"] = "webrtc-datachannel";
    mediaObject["sctpPort"] = sctpParameters.at("port");
    mediaObject["maxMessageSize"] = sctpParameters.at("maxMessageSize");
  }
}

// A role outside the table leaves the earlier "setup" in place.
void AnswerMediaSection::SetDtlsRole(const std::string& role) {
  const auto setup = setupFor(role);
  if (!setup.empty()) mediaObject["setup"] = setup;
}

std::unique_ptr<MediaSection> AnswerMediaSection::Clone() const {
  // Copies the concrete type, so a restored section keeps its own SetDtlsRole. The JSON object is
  // copied by value, and later changes to one section do not reach the other.
  return std::unique_ptr<MediaSection>(new AnswerMediaSection(*this));
}

// ---- OfferMediaSection ----

OfferMediaSection::OfferMediaSection(const json& iceParameters, const json& iceCandidates,
                                     const json& /*dtlsParameters*/, const json& sctpParameters,
                                     const std::string& mid, const std::string& kind,
                                     const json& offerRtpParameters, const std::string& streamId,
                                     const std::string& trackId)
    : MediaSection(iceParameters, iceCandidates) {
  mediaObject["mid"] = mid;
  mediaObject["type"] = kind;
  // sctpParameters decides the protocol, not the kind, so callers must pass null for audio and
  // video and real values for "application".
  mediaObject["protocol"] = sctpParameters.is_null() ? "UDP/TLS/RTP/SAVPF" : "UDP/DTLS/SCTP";
  mediaObject["connection"] = {{"ip", "127.0.0.1"}, {"version", 4}};
  mediaObject["port"] = 7;
  // An offer leaves the DTLS role open and the answering side picks it.
  mediaObject["setup"] = "actpass";

  if (kind == "audio" || kind == "video") {
    // The remote side sends the consumer's stream and we receive it, the reverse of an answer
    // section.
    mediaObject["direction"] = "sendonly";
    mediaObject["rtp"] = json::array();
    mediaObject["rtcpFb"] = json::array();
    mediaObject["fmtp"] = json::array();
    for (const auto& codec : offerRtpParameters.at("codecs")) {
      mediaObject["rtp"].push_back(codecEntry(codec));
      auto config = formatParameters(codec.at("parameters"));
      if (!config.empty())
        mediaObject["fmtp"].push_back({{"payload", codec.at("payloadType")}, {"config", config}});
      appendFeedback(mediaObject, codec);
    }
    mediaObject["payloads"] = payloadList(offerRtpParameters.at("codecs"));
    mediaObject["ext"] = json::array();
    // Extensions are written without a filter, since an offer has nothing earlier to agree with.
    for (const auto& ext : offerRtpParameters.at("headerExtensions"))
      mediaObject["ext"].push_back({{"uri", ext.at("uri")}, {"value", ext.at("id")}});
    mediaObject["rtcpMux"] = "rtcp-mux";
    mediaObject["rtcpRsize"] = "rtcp-rsize";

    // Only the first encoding is used. It must exist and have an SSRC, otherwise at() throws and
    // no section is built.
    const auto& encoding = offerRtpParameters.at("encodings").at(0);
    const auto ssrc = encoding.at("ssrc").get<std::uint32_t>();
    // 0 stands for no retransmission stream.
    std::uint32_t rtxSsrc = 0;
    if (encoding.contains("rtx") && encoding.at("rtx").contains("ssrc"))
      rtxSsrc = encoding.at("rtx").at("ssrc").get<std::uint32_t>();
    mediaObject["ssrcs"] = json::array();
    mediaObject["ssrcGroups"] = json::array();
    // value() returns a temporary, and binding it to a const reference keeps it alive to the end
    // of the block. Without a cname no SSRC lines are written.
    const auto& rtcp = offerRtpParameters.value("rtcp", json::object());
    if (rtcp.contains("cname") && rtcp.at("cname").is_string()) {
      const auto cname = rtcp.at("cname").get<std::string>();
      // Stream id and track id joined by a space. Both SSRCs get the same pair, which ties the
      // retransmission stream to the same track.
      const auto msid = streamId + " " + trackId;
      auto addSsrc = [&](std::uint32_t id) {
        mediaObject["ssrcs"].push_back({{"id", id}, {"attribute", "cname"}, {"value", cname}});
        mediaObject["ssrcs"].push_back({{"id", id}, {"attribute", "msid"}, {"value", msid}});
      };
      addSsrc(ssrc);
      if (rtxSsrc != 0) {
        addSsrc(rtxSsrc);
        // FID pairs a stream with its retransmissions, the main SSRC first: 1111 and 2222 give
        // "1111 2222".
        mediaObject["ssrcGroups"].push_back(
            {{"semantics", "FID"},
             {"ssrcs", std::to_string(ssrc) + " " + std::to_string(rtxSsrc)}});
      }
    }
  } else if (kind == "application") {
    // As in an answer, the data channel section carries SCTP values in place of codecs.
    mediaObject["payloads"] = "webrtc-datachannel";
    mediaObject["sctpPort"] = sctpParameters.at("port");
    mediaObject["maxMessageSize"] = sctpParameters.at("maxMessageSize");
  }
}

void OfferMediaSection::SetDtlsRole(const std::string& /*role*/) {
  // The section is offered again in later rounds, so it keeps the open role even when one has been
  // chosen.
  mediaObject["setup"] = "actpass";
}

std::unique_ptr<MediaSection> OfferMediaSection::Clone() const {
  return std::unique_ptr<MediaSection>(new OfferMediaSection(*this));
}

}  // namespace ploxa::mediaclient::Sdp
