/*
 * Translates between SDP, which the peer connections speak, and the JSON the SFU takes and gives.
 * For sending, `read_offer` reduces a local offer to one `OfferedMedia` per m-line, from which
 * `build_send_answer` writes the SFU's answer and `produce_parameters` describes the producer. The
 * two must be given the same codec choice, so a test that calls `choose_codec` has to do so before
 * either. For receiving, `build_recv_offer` turns the SFU's consumers into an offer for the
 * subscriber.
 */
#include "ploxa/media_testing/sfu_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "sdp_reading.h"

namespace ploxa::webrtc::testing {

using nlohmann::json;

constexpr const char* kFrameMarkingUri = "urn:ietf:params:rtp-hdrext:framemarking";

SfuProcess::SfuProcess()
    : child_({"node", std::string(PLOXA_TESTSERVICE_DIR) + "/sfu-control.mjs"}, "the test SFU") {}

// Goes through the offer line by line, with the last entry of `out` as the current m-line. A
// codec's `a=rtpmap` must come before the `a=fmtp` lines that refer to it, since those only fill
// in codecs already listed.
std::vector<OfferedMedia> read_offer(const std::string& sdp) {
  std::vector<OfferedMedia> out;
  for (const auto& line : sdp_lines(sdp)) {
    if (line.starts_with("m=")) {
      out.emplace_back();
      // For "m=video 9 ..." the space is at 7, so 7 - 2 = 5 characters after "m=" give "video".
      out.back().kind = line.substr(2, line.find(' ') - 2);
      continue;
    }
    // Lines before the first m-line belong to the session and have no entry to go into.
    if (out.empty()) continue;
    auto& m = out.back();
    int a = 0;
    unsigned u1 = 0;
    unsigned u2 = 0;
    // Room for the 255 characters the `%255s` below may store and the terminating null; each such
    // read stops at white space.
    char text[256] = {};
    if (line.starts_with("a=mid:"))
      m.mid = line.substr(6);
    else if (std::sscanf(line.c_str(), "a=rtpmap:%d %255s", &a, text) == 2) {
      std::string codec = text;
      codec = codec.substr(0, codec.find('/'));
      // Retransmission formats are not codecs to choose from; they are tied to their codec by the
      // `apt` below. The -1 says that none is known yet.
      if (codec != "rtx" && codec != "RTX") m.codecs.push_back({a, -1, codec, ""});
    } else if (std::sscanf(line.c_str(), "a=fmtp:%d %255s", &a, text) == 2) {
      const std::string fmtp = text;
      for (auto& c : m.codecs) {
        if (c.payload_type == a) c.fmtp = fmtp;
      }
      if (fmtp.starts_with("apt=")) {
        // The retransmission format names the codec it serves: "a=fmtp:97 apt=96" sets
        // `rtx_payload_type` of codec 96 to 97.
        const int apt = std::atoi(fmtp.c_str() + 4);
        for (auto& c : m.codecs) {
          if (c.payload_type == apt) c.rtx_payload_type = a;
        }
      }
    } else if (std::sscanf(line.c_str(), "a=ssrc-group:FID %u %u", &u1, &u2) == 2) {
      // The FID group lists the media SSRC first, then its retransmission SSRC, and overrides
      // whatever a plain `a=ssrc` line gave.
      m.ssrc = u1;
      m.rtx_ssrc = u2;
    } else if (std::sscanf(line.c_str(), "a=ssrc:%u cname:%255s", &u1, text) == 2) {
      // Only the first SSRC is taken, so the retransmission stream's own `cname` line does not
      // replace the media one.
      if (m.ssrc == 0) m.ssrc = u1;
      m.cname = text;
    } else if (line.find("ssrc-audio-level") != std::string::npos &&
               std::sscanf(line.c_str(), "a=extmap:%d", &a) == 1) {
      m.audio_level_id = a;
    } else if (line.find("transport-wide-cc-extensions-01") != std::string::npos &&
               std::sscanf(line.c_str(), "a=extmap:%d", &a) == 1) {
      m.transport_cc_id = a;
    } else if (line.find(kFrameMarkingUri) != std::string::npos &&
               std::sscanf(line.c_str(), "a=extmap:%d", &a) == 1) {
      m.frame_marking_id = a;
    }
  }
  // Sets the default choice: VP8 for video that offers it, else the first codec listed. An m-line
  // without codecs is left unset.
  for (auto& m : out) {
    if (m.codecs.empty()) continue;
    if (m.kind != "video" || !choose_codec(m, "VP8")) {
      m.payload_type = m.codecs[0].payload_type;
      m.rtx_payload_type = m.codecs[0].rtx_payload_type;
      m.codec = m.codecs[0].name;
      m.fmtp = m.codecs[0].fmtp;
    }
  }
  return out;
}

// Selects the first codec of that exact name whose fmtp contains every part as a substring, so an
// empty list accepts any fmtp. When none fits it answers false and leaves `m` as it was.
bool choose_codec(OfferedMedia& m, const std::string& name,
                  const std::vector<std::string>& fmtp_parts) {
  for (const auto& c : m.codecs) {
    if (c.name != name) continue;
    if (!std::all_of(fmtp_parts.begin(), fmtp_parts.end(), [&](const std::string& part) {
          return c.fmtp.find(part) != std::string::npos;
        }))
      continue;
    m.payload_type = c.payload_type;
    m.rtx_payload_type = c.rtx_payload_type;
    m.codec = c.name;
    m.fmtp = c.fmtp;
    return true;
  }
  return false;
}

// The role is that of our peer connection: it opens the DTLS handshake, which matches the
// `passive` that `build_send_answer` writes for the SFU. A description without a sha-256
// fingerprint throws from `value()`.
json dtls_parameters(const std::string& local_sdp) {
  return {{"role", "client"},
          {"fingerprints", json::array({{{"algorithm", "sha-256"},
                                         {"value", sha256_fingerprint(local_sdp).value()}}})}};
}

namespace {

constexpr const char* kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The transport part of an m-line: ICE credentials, fingerprint, DTLS role and candidates. It is
// repeated in each m-line with the same values, as all are bundled on one SFU transport.
std::string transport_lines(const json& transport, const char* setup) {
  std::string out = "c=IN IP4 127.0.0.1\r\na=rtcp-mux\r\na=rtcp-rsize\r\n";
  out += fmt::format("a=ice-ufrag:{}\r\na=ice-pwd:{}\r\n",
                     transport["iceParameters"]["usernameFragment"].get<std::string>(),
                     transport["iceParameters"]["password"].get<std::string>());
  for (const auto& fp : transport["dtlsParameters"]["fingerprints"]) {
    if (fp["algorithm"] == "sha-256")
      out += fmt::format("a=fingerprint:sha-256 {}\r\n", fp["value"].get<std::string>());
  }
  out += fmt::format("a=setup:{}\r\n", setup);
  for (const auto& c : transport["iceCandidates"]) {
    // Candidates of other protocols are left out, so media runs over UDP.
    if (c["protocol"] != "udp") continue;
    out += fmt::format("a=candidate:{} 1 udp {} {} {} typ host\r\n",
                       c["foundation"].get<std::string>(), c["priority"].get<std::uint64_t>(),
                       c.value("ip", c.value("address", "")), c["port"].get<int>());
  }
  return out + "a=end-of-candidates\r\n";
}

// Puts all mids in one BUNDLE group, " 0 1" for two. `ice-lite` says the SFU only answers
// connectivity checks, so our side has to run them.
std::string session_header(const std::vector<std::string>& mids) {
  std::string bundle;
  for (const auto& mid : mids) bundle += " " + mid;
  return "v=0\r\no=- 1000 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\na=group:BUNDLE" +
         bundle + "\r\na=msid-semantic: WMS *\r\n";
}

}  // namespace

// Uses the codecs `read_offer` picks by default; to answer with another, choose it on the read
// media and call the overload below.
std::string build_send_answer(const std::string& local_offer, const json& transport) {
  return build_send_answer(read_offer(local_offer), transport);
}

// Writes one m-line per offered one, in the same order, as an answer must. Payload types and
// extension ids are the offer's own, and only the chosen codec is accepted.
std::string build_send_answer(const std::vector<OfferedMedia>& media, const json& transport) {
  std::vector<std::string> mids;
  for (const auto& m : media) mids.push_back(m.mid);
  std::string sdp = session_header(mids);
  for (const auto& m : media) {
    const bool video = m.kind == "video";
    std::string pts = std::to_string(m.payload_type);
    if (video && m.rtx_payload_type >= 0) pts += " " + std::to_string(m.rtx_payload_type);
    // Port 7 is a placeholder, as the candidates carry the real ones; it must not be 0, which
    // would reject the m-line.
    sdp += fmt::format("m={} 7 UDP/TLS/RTP/SAVPF {}\r\n", m.kind, pts);
    sdp += transport_lines(transport, "passive");
    sdp += fmt::format("a=mid:{}\r\na=recvonly\r\n", m.mid);
    // Ids start at 1, so an extension whose id is not above 0 was not offered and must not be
    // answered.
    if (m.audio_level_id > 0)
      sdp += fmt::format("a=extmap:{} urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n",
                         m.audio_level_id);
    if (m.transport_cc_id > 0)
      sdp += fmt::format("a=extmap:{} {}\r\n", m.transport_cc_id, kTransportCcUri);
    if (video && m.frame_marking_id > 0)
      sdp += fmt::format("a=extmap:{} {}\r\n", m.frame_marking_id, kFrameMarkingUri);
    if (video) {
      sdp += fmt::format("a=rtpmap:{} {}/90000\r\n", m.payload_type, m.codec);
      if (!m.fmtp.empty()) sdp += fmt::format("a=fmtp:{} {}\r\n", m.payload_type, m.fmtp);
      for (const char* fb : {"nack", "nack pli", "ccm fir"})
        sdp += fmt::format("a=rtcp-fb:{} {}\r\n", m.payload_type, fb);
      if (m.transport_cc_id > 0)
        sdp += fmt::format("a=rtcp-fb:{} transport-cc\r\n", m.payload_type);
      if (m.rtx_payload_type >= 0) {
        sdp += fmt::format("a=rtpmap:{} rtx/90000\r\na=fmtp:{} apt={}\r\n", m.rtx_payload_type,
                           m.rtx_payload_type, m.payload_type);
      }
    } else {
      sdp += fmt::format("a=rtpmap:{} opus/48000/2\r\na=fmtp:{} minptime=10;useinbandfec=1\r\n",
                         m.payload_type, m.payload_type);
      if (m.transport_cc_id > 0)
        sdp += fmt::format("a=rtcp-fb:{} transport-cc\r\n", m.payload_type);
    }
  }
  return sdp;
}

// Describes the stream our peer connection will send, under the ids its offer gave, so the SFU can
// match incoming packets by SSRC, payload type and extension id.
json produce_parameters(const OfferedMedia& m) {
  json codecs = json::array();
  json encoding = {{"ssrc", m.ssrc}};
  if (m.kind == "audio") {
    codecs.push_back({{"mimeType", "audio/opus"},
                      {"payloadType", m.payload_type},
                      {"clockRate", 48000},
                      {"channels", 2},
                      {"parameters", json::object()},
                      {"rtcpFeedback", json::array()}});
  } else {
    // Numbers as numbers: the SFU compares packetization modes by value.
    json parameters = json::object();
    std::size_t pos = 0;
    while (pos < m.fmtp.size()) {
      auto end = m.fmtp.find(';', pos);
      if (end == std::string::npos) end = m.fmtp.size();
      const std::string pair = m.fmtp.substr(pos, end - pos);
      const auto eq = pair.find('=');
      if (eq != std::string::npos) {
        const std::string value = pair.substr(eq + 1);
        // Fewer than six digits become a number, which also keeps `stoi` in range. In
        // "packetization-mode=1;profile-level-id=640032" the mode becomes 1, while the six-digit
        // profile stays a string, as a hexadecimal value must.
        const bool number = !value.empty() &&
                            value.find_first_not_of("0123456789") == std::string::npos &&
                            value.size() < 6;
        parameters[pair.substr(0, eq)] = number ? json(std::stoi(value)) : json(value);
      }
      pos = end + 1;
    }
    if (!m.scalability_mode.empty()) encoding["scalabilityMode"] = m.scalability_mode;
    codecs.push_back({{"mimeType", "video/" + m.codec},
                      {"payloadType", m.payload_type},
                      {"clockRate", 90000},
                      {"parameters", parameters},
                      {"rtcpFeedback", json::array({{{"type", "nack"}, {"parameter", ""}},
                                                    {{"type", "nack"}, {"parameter", "pli"}},
                                                    {{"type", "ccm"}, {"parameter", "fir"}}})}});
    if (m.rtx_payload_type >= 0) {
      codecs.push_back({{"mimeType", "video/rtx"},
                        {"payloadType", m.rtx_payload_type},
                        {"clockRate", 90000},
                        {"parameters", {{"apt", m.payload_type}}},
                        {"rtcpFeedback", json::array()}});
      // The retransmission SSRC is declared only along with its codec; the SFU needs both to tell
      // resent packets from media.
      encoding["rtx"] = {{"ssrc", m.rtx_ssrc}};
    }
  }
  json extensions = json::array();
  if (m.audio_level_id > 0) {
    extensions.push_back(
        {{"uri", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}, {"id", m.audio_level_id}});
  }
  if (m.frame_marking_id > 0)
    extensions.push_back({{"uri", kFrameMarkingUri}, {"id", m.frame_marking_id}});
  if (m.transport_cc_id > 0) {
    extensions.push_back({{"uri", kTransportCcUri}, {"id", m.transport_cc_id}});
    // Feedback for bandwidth estimation is asked for only when the sequence number extension it
    // relies on was negotiated, and not for the retransmission format.
    for (auto& codec : codecs) {
      if (codec["mimeType"] != "video/rtx")
        codec["rtcpFeedback"].push_back({{"type", "transport-cc"}, {"parameter", ""}});
    }
  }
  return {{"mid", m.mid},
          {"codecs", codecs},
          {"headerExtensions", extensions},
          {"encodings", json::array({encoding})},
          {"rtcp", {{"cname", m.cname}, {"reducedSize", true}}}};
}

// Mids are the consumers' positions, so a later offer must keep the earlier consumers in place and
// append new ones; otherwise an m-line would change its meaning.
std::string build_recv_offer(const json& transport, const std::vector<json>& consumers) {
  std::vector<std::string> mids;
  for (std::size_t i = 0; i < consumers.size(); ++i) mids.push_back(std::to_string(i));
  std::string sdp = session_header(mids);
  for (std::size_t i = 0; i < consumers.size(); ++i) {
    const auto& c = consumers[i];
    // `c` is const, so `[]` requires the key to exist; fields that may be absent are read through
    // `contains` or `value`.
    const auto& rtp = c["rtpParameters"];
    std::string pts;
    for (const auto& codec : rtp["codecs"])
      pts += " " + std::to_string(codec["payloadType"].get<int>());
    sdp += fmt::format("m={} 7 UDP/TLS/RTP/SAVPF{}\r\n", c["kind"].get<std::string>(), pts);
    // An offerer leaves the DTLS role open with `actpass`, and the answer settles it.
    sdp += transport_lines(transport, "actpass");
    sdp += fmt::format("a=mid:{}\r\na=sendonly\r\n", mids[i]);
    for (const auto& ext : rtp["headerExtensions"]) {
      sdp += fmt::format("a=extmap:{} {}\r\n", ext["id"].get<int>(), ext["uri"].get<std::string>());
    }
    for (const auto& codec : rtp["codecs"]) {
      const int pt = codec["payloadType"];
      // "audio/" and "video/" are both six characters long, so "video/VP8" gives "VP8".
      const std::string name = codec["mimeType"].get<std::string>().substr(6);
      sdp += fmt::format("a=rtpmap:{} {}/{}", pt, name, codec["clockRate"].get<int>());
      // SDP names the channel count only above one: opus becomes "opus/48000/2".
      if (codec.contains("channels") && codec["channels"].get<int>() > 1)
        sdp += fmt::format("/{}", codec["channels"].get<int>());
      sdp += "\r\n";
      std::string fmtp;
      for (const auto& [k, v] : codec["parameters"].items()) {
        // Strings are written bare, because `dump` would put them in quotes; numbers go through
        // `dump`, so {"apt": 96} becomes "apt=96".
        fmtp += fmt::format("{}{}={}", fmtp.empty() ? "" : ";", k,
                            v.is_string() ? v.get<std::string>() : v.dump());
      }
      if (!fmtp.empty()) sdp += fmt::format("a=fmtp:{} {}\r\n", pt, fmtp);
      for (const auto& fb : codec.value("rtcpFeedback", json::array())) {
        const std::string param = fb.value("parameter", "");
        // An empty parameter adds no trailing space: plain "nack" beside "nack pli".
        sdp += fmt::format("a=rtcp-fb:{} {}{}\r\n", pt, fb["type"].get<std::string>(),
                           param.empty() ? "" : " " + param);
      }
    }
    // Only the first encoding is described, so each consumer is announced as one media stream with
    // at most one retransmission stream.
    const auto& enc = rtp["encodings"][0];
    const std::string cname = rtp["rtcp"]["cname"];
    const std::string msid = fmt::format("stream{} track{}", i, i);
    sdp += fmt::format("a=msid:{}\r\n", msid);
    if (enc.contains("rtx"))
      sdp += fmt::format("a=ssrc-group:FID {} {}\r\n", enc["ssrc"].get<std::uint32_t>(),
                         enc["rtx"]["ssrc"].get<std::uint32_t>());
    sdp +=
        fmt::format("a=ssrc:{} cname:{}\r\na=ssrc:{} msid:{}\r\n", enc["ssrc"].get<std::uint32_t>(),
                    cname, enc["ssrc"].get<std::uint32_t>(), msid);
    // The retransmission SSRC repeats the `cname` and `msid` of the media, marking both as parts
    // of the same track.
    if (enc.contains("rtx")) {
      sdp += fmt::format("a=ssrc:{} cname:{}\r\na=ssrc:{} msid:{}\r\n",
                         enc["rtx"]["ssrc"].get<std::uint32_t>(), cname,
                         enc["rtx"]["ssrc"].get<std::uint32_t>(), msid);
    }
  }
  return sdp;
}

}  // namespace ploxa::webrtc::testing
