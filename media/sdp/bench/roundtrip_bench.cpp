// Parse and write of 30 media sections: a receive transport's remote offer with 30 small
// consumer sections, and an offer of browser size (a dozen codecs and extensions each).
#include <benchmark/benchmark.h>

#include <string>

#include "browser_offer.h"
#include "ploxa/sdp/sdp.h"

namespace {

// Builds the media section with index i. Every third one, from 0 on, is audio and the rest are
// video, so 30 sections make 10 audio and 20 video.
std::string section(int i) {
  const bool video = i % 3 != 0;
  const std::string n = std::to_string(i);
  // Steps of two keep all ids distinct: section 1 gets 100002 and 100003, section 2 gets 100004
  // and 100005.
  const std::string ssrc = std::to_string(100000 + i * 2);
  const std::string rtx = std::to_string(100001 + i * 2);
  std::string s;
  if (video) {
    s += "m=video 7 UDP/TLS/RTP/SAVPF 101 102\r\n";
  } else {
    s += "m=audio 7 UDP/TLS/RTP/SAVPF 100\r\n";
  }
  s += "c=IN IP4 127.0.0.1\r\n";
  // The conditional yields a plain character pointer, which cannot be added to a literal; hence
  // the std::string around it.
  s += "a=rtpmap:" + std::string(video ? "101 VP8/90000" : "100 opus/48000/2") + "\r\n";
  if (video) {
    s += "a=rtpmap:102 rtx/90000\r\n";
    s += "a=fmtp:102 apt=101\r\n";
    s += "a=rtcp-fb:101 transport-cc\r\na=rtcp-fb:101 ccm fir\r\na=rtcp-fb:101 nack\r\n"
         "a=rtcp-fb:101 nack pli\r\n";
  } else {
    s += "a=fmtp:100 minptime=10;useinbandfec=1;usedtx=1;sprop-stereo=1\r\n";
    s += "a=rtcp-fb:100 transport-cc\r\n";
  }
  s += "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n";
  s += "a=extmap:4 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n";
  s += "a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n";
  s += "a=setup:actpass\r\na=mid:" + n + "\r\na=sendonly\r\n";
  s += "a=ice-ufrag:ufrag0123456789ab\r\na=ice-pwd:pwd0123456789abcdefghijkl\r\n";
  s += "a=candidate:udpcandidate 1 udp 1076302079 203.0.113.10 40000 typ host\r\n";
  s += "a=candidate:tcpcandidate 1 tcp 1076276479 203.0.113.10 40001 typ host tcptype passive\r\n";
  s += "a=end-of-candidates\r\na=ice-options:renomination\r\n";
  s += "a=msid:stream" + n + " track" + n + "\r\n";
  if (video) {
    s += "a=ssrc-group:FID " + ssrc + " " + rtx + "\r\n";
    s += "a=ssrc:" + rtx + " cname:consumer" + n + "\r\n";
  }
  s += "a=ssrc:" + ssrc + " cname:consumer" + n + "\r\n";
  s += "a=rtcp-mux\r\na=rtcp-rsize\r\n";
  return s;
}

std::string receiveOffer() {
  std::string mids;
  // Each mid brings its own leading space, so the list can follow "BUNDLE" directly. The numbers
  // have to equal the a=mid values that section() writes.
  for (int i = 0; i < 30; ++i) mids += " " + std::to_string(i);
  std::string s =
      "v=0\r\no=librtc 10000 3 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=ice-lite\r\n"
      "a=fingerprint:sha-256 "
      "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:"
      "88:"
      "99\r\n"
      "a=msid-semantic: WMS *\r\na=group:BUNDLE" +
      mids + "\r\n";
  for (int i = 0; i < 30; ++i) s += section(i);
  return s;
}

// The text is built by the caller before the loop, so only parsing and writing are timed. Each
// round parses anew, as write() changes the session it is given.
void parseWrite(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nlohmann::json session = ploxa::sdp::parse(text);
    std::string out = ploxa::sdp::write(session);
    benchmark::DoNotOptimize(out);
  }
  // Counts the bytes of the input text only, not those written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseWrite30Sections(benchmark::State& state) {
  parseWrite(state, receiveOffer());
}
BENCHMARK(BM_ParseWrite30Sections)->Unit(benchmark::kMicrosecond);

void BM_ParseWriteBrowser30Sections(benchmark::State& state) {
  parseWrite(state, ploxa::sdp::fixtures::browserOffer(30));
}
BENCHMARK(BM_ParseWriteBrowser30Sections)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
