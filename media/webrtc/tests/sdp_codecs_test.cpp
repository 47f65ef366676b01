// The codec lines we write into webrtcbin's offers and answers.
#include "sdp_codecs.h"

#include <gtest/gtest.h>

#include "sdp_edit.h"
#include "video_codecs.h"

namespace ploxa::webrtc {
namespace {

using FmtpParams = std::vector<std::pair<std::string, std::string>>;

// Payload types and names of an m-line, "100 H264" in its order.
std::vector<std::string> named_formats(const std::string& sdp, const std::string& mid) {
  std::vector<std::string> out;
  for (const auto& f : sdp_edit::rtp_formats(sdp, mid)) {
    std::string text = std::to_string(f.payload_type) + " " + f.name;
    for (const auto& [k, v] : f.parameters) text += " " + k + "=" + v;
    out.push_back(text);
  }
  return out;
}

const char* const kCodecOffer =
    "v=0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 OPUS/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 100 102 96 97\r\na=mid:1\r\n"
    "a=rtpmap:100 H264/90000\r\na=rtcp-fb:100 nack\r\na=rtcp-fb:100 goog-remb\r\n"
    "a=fmtp:100 profile-level-id=640c1f;level-asymmetry-allowed=1;packetization-mode=1\r\n"
    "a=rtpmap:102 H264/90000\r\na=fmtp:102 profile-level-id=42e01f;packetization-mode=0\r\n"
    "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=100\r\n"
    "a=ssrc:1 cname:x\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 100 96 97\r\na=mid:2\r\n"
    "a=rtpmap:100 H264/90000\r\na=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=100\r\n"
    "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=mid:3\r\na=rtpmap:96 VP8/90000\r\n"
    "m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=bundle-only\r\na=mid:4\r\na=rtpmap:96 VP8/90000\r\n";

TEST(SdpCodecsTest, EveryVideoFormatGetsItsOwnRetransmissionFormatNumberedAlikeInEveryMLine) {
  const std::string offer = sdp_codecs::add_rtx_formats(kCodecOffer);
  EXPECT_EQ(named_formats(offer, "0"), std::vector<std::string>{"111 OPUS"});
  EXPECT_EQ(named_formats(offer, "1"),
            (std::vector<std::string>{
                "100 H264 profile-level-id=640c1f level-asymmetry-allowed=1 packetization-mode=1",
                "102 H264 profile-level-id=42e01f packetization-mode=0", "103 rtx apt=102",
                "96 VP8", "98 rtx apt=96", "97 rtx apt=100"}))
      << offer;
  // The same format has the same retransmission payload type in the second m-line.
  EXPECT_EQ(named_formats(offer, "2"),
            (std::vector<std::string>{"100 H264", "96 VP8", "98 rtx apt=96", "97 rtx apt=100"}));
  // A closed m-line stays as it was; the rest of the description too.
  EXPECT_EQ(named_formats(offer, "3"), std::vector<std::string>{"96 VP8"});
  // A bundled m-line has port 0 too, but is open: the device's video m-line comes after audio.
  EXPECT_EQ(named_formats(offer, "4"), (std::vector<std::string>{"96 VP8", "98 rtx apt=96"}));
  EXPECT_NE(offer.find("a=rtcp-fb:100 goog-remb\r\n"), std::string::npos);
  EXPECT_NE(offer.find("a=ssrc:1 cname:x\r\n"), std::string::npos);
  EXPECT_EQ(sdp_codecs::add_rtx_formats(offer), offer) << "adding again changes nothing";
}

TEST(SdpCodecsTest, H264AnswerParametersFollowRfc6184) {
  struct Case {
    const char* label;
    FmtpParams offered;
    std::optional<FmtpParams> answered;
  };
  const Case cases[] = {
      {"High, level asymmetry on both sides: our level",
       {{"profile-level-id", "640c34"},
        {"level-asymmetry-allowed", "1"},
        {"packetization-mode", "1"}},
       FmtpParams{{"level-asymmetry-allowed", "1"},
                  {"packetization-mode", "1"},
                  {"profile-level-id", "640c1f"}}},
      {"no level asymmetry, a higher level offered: ours, the lower",
       {{"profile-level-id", "42e034"}, {"packetization-mode", "1"}},
       FmtpParams{{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}}},
      {"no level asymmetry, a lower level offered: the offer's",
       {{"profile-level-id", "42e00b"}, {"packetization-mode", "0"}},
       FmtpParams{{"packetization-mode", "0"}, {"profile-level-id", "42e00b"}}},
      {"level 1b (constraint_set3) sorts below 1.1",
       {{"profile-level-id", "42f00b"}, {"packetization-mode", "1"}},
       FmtpParams{{"packetization-mode", "1"}, {"profile-level-id", "42f00b"}}},
      {"no profile-level-id and no mode: Constrained Baseline 3.1, mode 0",
       {},
       FmtpParams{{"profile-level-id", "42e01f"}}},
      {"Main is not in the list", {{"profile-level-id", "4d001f"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(h264_answer_parameters({"H264", c.offered, {}}), c.answered);
  }
}

TEST(SdpCodecsTest, AnswerNamesEveryAcceptedFormatInTheOffersOrder) {
  const std::string offer = kCodecOffer;
  // What webrtcbin answers: the first format, its profile dropped, and its retransmission.
  const std::string answer =
      "v=0\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=recvonly\r\na=rtpmap:111 OPUS/48000/2\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 100 97\r\na=mid:1\r\na=recvonly\r\n"
      "a=rtpmap:100 H264/90000\r\na=rtcp-fb:100 nack\r\n"
      "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1\r\n"
      "a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=100\r\na=ssrc:5 cname:y\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:2\r\na=sendrecv\r\na=rtpmap:96 VP8/90000\r\n";
  std::vector<std::string> asked;
  const auto accept = [&](const SdpVideoFormat& f, bool send, bool receive) {
    asked.push_back(f.name + (send ? " send" : "") + (receive ? " receive" : ""));
    return f.name != "VP8" || send;  // VP8 only where we send it
  };
  const std::string out = sdp_codecs::answer_video_formats(answer, offer, accept);
  EXPECT_EQ(named_formats(out, "1"),
            (std::vector<std::string>{
                "100 H264 level-asymmetry-allowed=1 packetization-mode=1 profile-level-id=640c1f",
                "97 rtx apt=100", "102 H264 packetization-mode=0 profile-level-id=42e01f"}))
      << out;
  // Only the feedback webrtcbin agreed to; the rest of the section as it was.
  EXPECT_NE(out.find("a=rtcp-fb:100 nack\r\n"), std::string::npos);
  EXPECT_EQ(out.find("goog-remb"), std::string::npos);
  EXPECT_NE(out.find("a=ssrc:5 cname:y\r\n"), std::string::npos);
  // The retransmission format is the offer's also where webrtcbin answered without one; an
  // H.264 format without parameters is Constrained Baseline 3.1 in mode 0.
  EXPECT_EQ(named_formats(out, "2"), (std::vector<std::string>{"100 H264 profile-level-id=42e01f",
                                                               "97 rtx apt=100", "96 VP8"}));
  EXPECT_EQ(named_formats(out, "0"), std::vector<std::string>{"111 OPUS"});
  EXPECT_NE(std::find(asked.begin(), asked.end(), "H264 receive"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "VP8 send receive"), asked.end());
  // Nothing accepted: the m-line stays as webrtcbin wrote it.
  EXPECT_EQ(
      sdp_codecs::answer_video_formats(answer, offer, [](auto&, bool, bool) { return false; }),
      sdp_edit::join_lines(sdp_edit::split_lines(answer)));
}

}  // namespace
}  // namespace ploxa::webrtc
