// An offer of the size a browser writes for many transceivers, made up here: every media
// section carries a dozen codecs with their rtcp-fb and fmtp lines, a dozen header
// extensions, an FID source group with cname and msid lines, four candidates and its ICE
// and DTLS lines. Every line is one the grammar reads and writes back the same. Shared by
// the round-trip test and the benchmark.
#pragma once

#include <string>
#include <vector>

namespace ploxa::sdp::fixtures {

namespace browser_offer_detail {

// Callers pass the text without its line end. The CRLF added here is the ending the writer puts on
// its own lines, so a line read and written back can match byte for byte.
inline void line(std::string& s, const std::string& text) {
  s += text;
  s += "\r\n";
}

// Writes one payload type's lines in a fixed order: rtpmap, then five rtcp-fb lines if `feedback`
// is set, then fmtp unless it is empty. Payload type 96 with feedback and parameters gives 1 + 5 +
// 1 = 7 lines.
inline void codec(std::string& s, int pt, const std::string& rtpmap, const std::string& fmtp,
                  bool feedback) {
  const std::string p = std::to_string(pt);
  line(s, "a=rtpmap:" + p + " " + rtpmap);
  if (feedback) {
    for (const char* fb : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"}) {
      line(s, "a=rtcp-fb:" + p + " " + fb);
    }
  }
  if (!fmtp.empty()) line(s, "a=fmtp:" + p + " " + fmtp);
}

// Must list the same fourteen payload types as the video m= line in section(): 96 to 107 from the
// table and its rtx partners, then 116 and 118. They come to 56 lines.
inline void videoCodecs(std::string& s) {
  struct Codec {
    int pt;
    const char* rtpmap;
    const char* fmtp;
  };
  // Payload types here go up in steps of two, because the loop below gives each entry's rtx the
  // number after it. An odd step would make two codecs share a number.
  const Codec withRtx[] = {
      {96, "VP8/90000", "max-fs=12288;max-fr=60"},
      {98, "VP9/90000", "profile-id=0"},
      {100, "VP9/90000", "profile-id=2"},
      {102, "H264/90000", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f"},
      {104, "H264/90000", "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f"},
      {106, "AV1/90000", "level-idx=5;profile=0;tier=0"},
  };
  for (const auto& c : withRtx) {
    codec(s, c.pt, c.rtpmap, c.fmtp, true);
    // The apt parameter ties the retransmission format to its codec: 96 gets rtx 97 with "apt=96".
    codec(s, c.pt + 1, "rtx/90000", "apt=" + std::to_string(c.pt), false);
  }
  codec(s, 116, "red/90000", "", false);
  codec(s, 118, "ulpfec/90000", "", false);
}

// Keeps the payload types of the audio m= line in section(), in the same order. Opus is written
// line by line because codec() can only add all five feedback kinds, and Opus takes two.
inline void audioCodecs(std::string& s) {
  line(s, "a=rtpmap:111 opus/48000/2");
  line(s, "a=rtcp-fb:111 transport-cc");
  line(s, "a=rtcp-fb:111 nack");
  line(s, "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1");
  // The parameters name Opus by its payload type, so they change along with 111 above.
  codec(s, 63, "red/48000/2", "111/111", false);
  codec(s, 9, "G722/8000", "", false);
  codec(s, 0, "PCMU/8000", "", false);
  codec(s, 8, "PCMA/8000", "", false);
  codec(s, 13, "CN/8000", "", false);
  codec(s, 105, "CN/16000", "", false);
  codec(s, 106, "CN/32000", "", false);
  codec(s, 102, "ILBC/8000", "", false);
  codec(s, 103, "ISAC/16000", "", false);
  codec(s, 110, "telephone-event/48000", "0-15", false);
  codec(s, 126, "telephone-event/8000", "0-15", false);
}

inline void extensions(std::string& s, bool video) {
  const char* kAudioUris[] = {
      "urn:ietf:params:rtp-hdrext:ssrc-audio-level",
      "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
      "urn:ietf:params:rtp-hdrext:sdes:mid",
      "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
      "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
      "urn:ietf:params:rtp-hdrext:csrc-audio-level",
      "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time",
      "urn:ietf:params:rtp-hdrext:toffset",
      "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
      "urn:ietf:params:rtp-hdrext:framemarking",
      "http://www.webrtc.org/experiments/rtp-hdrext/video-timing",
  };
  const char* kVideoUris[] = {
      "urn:ietf:params:rtp-hdrext:toffset",
      "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
      "urn:3gpp:video-orientation",
      "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
      "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
      "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type",
      "http://www.webrtc.org/experiments/rtp-hdrext/video-timing",
      "http://www.webrtc.org/experiments/rtp-hdrext/color-space",
      "urn:ietf:params:rtp-hdrext:sdes:mid",
      "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
      "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
      "https://aomediacodec.github.io/av1-rtp-spec/#dependency-descriptor-rtp-header-extension",
  };
  // Both lists need the same length, twelve. With different lengths the conditional would yield a
  // pointer instead of an array, and the loop below would not compile.
  const auto& uris = video ? kVideoUris : kAudioUris;
  int id = 1;
  for (const char* uri : uris) {
    // A direction on one of them, as a sender that only receives some extensions writes.
    const std::string direction = id == 12 ? "/recvonly" : "";
    // The id goes up only after `direction` was chosen from it, so the lines run from "a=extmap:1
    // " to "a=extmap:12/recvonly ".
    line(s, "a=extmap:" + std::to_string(id++) + direction + " " + uri);
  }
}

// The four lines differ in their optional parts: plain host, tcptype, raddr and rport with
// network-cost, and a relay without network-id. Each raddr is the address of an earlier candidate.
// Ports stay within 65535 while `i` is at most 15535.
inline void candidates(std::string& s, int i) {
  const std::string port = std::to_string(50000 + i);
  line(s, "a=candidate:1467250027 1 udp 2122260223 192.0.2.10 " + port +
              " typ host generation 0 network-id 1");
  line(s,
       "a=candidate:435653019 1 tcp 1518280447 192.0.2.10 9 typ host tcptype active "
       "generation 0 network-id 1");
  line(s, "a=candidate:1853887674 1 udp 1686052607 198.51.100.7 " + port +
              " typ srflx raddr 192.0.2.10 rport " + port +
              " generation 0 network-id 1 network-cost 10");
  line(s, "a=candidate:2157334355 1 udp 41885439 203.0.113.4 3478" +
              std::string(" typ relay raddr 198.51.100.7 rport ") + port + " generation 0");
}

// Builds section `i` from its index alone, so the same index gives the same text on each run. A
// video section has 90 lines, an audio section 48.
inline std::string section(int i) {
  const bool video = i % 3 != 0;
  const std::string n = std::to_string(i);
  // Integer division groups three sections, one audio and two video, into a stream: 3, 4 and 5
  // share "stream1".
  const std::string stream = "stream" + std::to_string(i / 3);
  const std::string track = "track-" + n + "-0f3c2a7e";
  const std::string ssrc = std::to_string(1000000 + i * 7919);
  // No value here equals an `ssrc` of any section, since 1000000 is not a multiple of 7919.
  // Section 1 has 1007919 and 2007919.
  const std::string rtx = std::to_string(2000000 + i * 7919);
  std::string s;
  if (video) {
    line(s, "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102 103 104 105 106 107 116 118");
  } else {
    line(s, "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 105 106 102 103 110 126");
  }
  line(s, "c=IN IP4 192.0.2.10");
  line(s, "a=rtcp:9 IN IP4 0.0.0.0");
  candidates(s, i);
  line(s, "a=ice-ufrag:Qx7v");
  line(s, "a=ice-pwd:3kYzPq8TnW1rLm5BvC2dHs9e");
  line(s, "a=ice-options:trickle");
  line(s,
       "a=fingerprint:sha-256 4F:1D:93:0C:7A:E2:58:B6:21:9F:C4:3E:70:AD:15:8B:62:F9:0E:D7:34:"
       "A1:5C:C8:9B:26:E3:47:10:BF:6A:D2");
  line(s, "a=setup:actpass");
  // This is the number browserOffer() lists in its BUNDLE group, so the two have to stay in step.
  line(s, "a=mid:" + n);
  extensions(s, video);
  line(s, "a=sendrecv");
  line(s, "a=msid:" + stream + " " + track);
  line(s, "a=rtcp-mux");
  if (video) line(s, "a=rtcp-rsize");
  if (video) {
    videoCodecs(s);
    // The order matters in an FID group: the media source comes first, then its retransmission
    // source.
    line(s, "a=ssrc-group:FID " + ssrc + " " + rtx);
  } else {
    audioCodecs(s);
  }
  std::vector<std::string> sources{ssrc};
  if (video) sources.push_back(rtx);
  for (const auto& source : sources) {
    line(s, "a=ssrc:" + source + " cname:Vb3kQ9xZr2LmT7pA");
    // Repeats the stream and track of the section's msid line, so a video section's two sources
    // belong to one track.
    line(s, "a=ssrc:" + source + " msid:" + stream + " " + track);
  }
  return s;
}

}  // namespace browser_offer_detail

// `sections` media sections, two of three video, bundled on one transport.
inline std::string browserOffer(int sections = 30) {
  std::string mids;
  // Each number brings its own leading space, so the list joins straight onto "BUNDLE": three
  // sections give "BUNDLE 0 1 2", and zero sections leave no trailing space.
  for (int i = 0; i < sections; ++i) mids += " " + std::to_string(i);
  std::string s;
  browser_offer_detail::line(s, "v=0");
  // The session id needs 64 bits and is too large for a double to hold exactly, so reading it as
  // one would change its digits.
  browser_offer_detail::line(s, "o=- 6158470193842071325 2 IN IP4 127.0.0.1");
  browser_offer_detail::line(s, "s=-");
  browser_offer_detail::line(s, "t=0 0");
  browser_offer_detail::line(s, "a=group:BUNDLE" + mids);
  browser_offer_detail::line(s, "a=extmap-allow-mixed");
  browser_offer_detail::line(s, "a=msid-semantic: WMS *");
  // Sections come after the session lines because an attribute following an m= line belongs to
  // that section. The default 30 sections give 7 + 10 * 48 + 20 * 90 = 2287 lines.
  for (int i = 0; i < sections; ++i) s += browser_offer_detail::section(i);
  return s;
}

}  // namespace ploxa::sdp::fixtures
