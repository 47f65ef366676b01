// The remote SDP the library writes: its top level, slots, BUNDLE group, the offer and answer
// sections, and bringing a refused change back.
#include <gtest/gtest.h>

#include <memory>

#include "sdp/remote_sdp.h"

namespace ploxa::mediaclient::Sdp {
namespace {

using nlohmann::json;

// Constant and shared by the tests below; a test that needs another value, such as a different
// DTLS role, changes a copy.
const json kIce = {{"usernameFragment", "uf"}, {"password", "pw"}, {"iceLite", false}};
const json kCandidates = json::array({{{"foundation", "f"},
                                       {"ip", "127.0.0.1"},
                                       {"port", 40000},
                                       {"priority", 1},
                                       {"protocol", "udp"},
                                       {"type", "host"}}});
// Two fingerprints with different values, so a test can tell which of them was written to the SDP.
const json kDtls = {{"role", "auto"},
                    {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AA"}},
                                                  {{"algorithm", "sha-512"}, {"value", "BB"}}})}};

// Builds consumer parameters with one VP8 codec, 101, and its RTX codec, 102, tied to it by apt.
// The tests also pass them for audio sections, which works because those tests look only at slots,
// mids, SSRCs and the version, not at codecs.
json consumerParameters(std::uint32_t ssrc, std::uint32_t rtxSsrc) {
  json encoding = {{"ssrc", ssrc}};
  // Zero stands for no RTX: the key is left out altogether instead of being written as SSRC 0.
  if (rtxSsrc != 0) encoding["rtx"] = {{"ssrc", rtxSsrc}};
  return {{"codecs", json::array({{{"payloadType", 101},
                                   {"mimeType", "video/VP8"},
                                   {"clockRate", 90000},
                                   {"parameters", json::object()},
                                   {"rtcpFeedback", json::array()}},
                                  {{"payloadType", 102},
                                   {"mimeType", "video/rtx"},
                                   {"clockRate", 90000},
                                   {"parameters", {{"apt", 101}}},
                                   {"rtcpFeedback", json::array()}}})},
          {"headerExtensions", json::array()},
          {"encodings", json::array({encoding})},
          {"rtcp", {{"cname", "c"}}}};
}

TEST(RemoteSdpTest, TopLevelAndSessionVersion) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, nullptr);
  // GetSdp is not a plain getter, since each call raises the session version. The text is kept so
  // that the checks below all look at version 1.
  const auto first = sdp.GetSdp();
  EXPECT_NE(first.find("o=quorvantel 10000 1 IN IP4 0.0.0.0"), std::string::npos) << first;
  EXPECT_NE(first.find("a=ice-lite"), std::string::npos) << "iceLite false still declares it";
  EXPECT_NE(first.find("a=fingerprint:sha-512 BB"), std::string::npos) << "the last fingerprint";
  // The second call on the same, unchanged description already gives version 2.
  EXPECT_NE(sdp.GetSdp().find("o=quorvantel 10000 2 "), std::string::npos);
}

TEST(RemoteSdpTest, OfferSectionsCarrySsrcsWithRtxAndReuseClosedSlots) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, nullptr);
  // Only this section has an RTX SSRC, so it alone gets an FID group, and SSRC 2000 carries the
  // same msid as 1000.
  sdp.Receive("0", "video", consumerParameters(1000, 2000), "stream", "track0");
  sdp.Receive("1", "video", consumerParameters(1001, 0), "stream", "track1");
  sdp.Receive("2", "video", consumerParameters(1002, 0), "stream", "track2");
  auto text = sdp.GetSdp();
  EXPECT_NE(text.find("a=ssrc-group:FID 1000 2000"), std::string::npos) << text;
  EXPECT_NE(text.find("a=ssrc:2000 msid:stream track0"), std::string::npos);
  EXPECT_NE(text.find("a=group:BUNDLE 0 1 2"), std::string::npos);

  // Closing a later section takes its mid out of the BUNDLE group and its SSRC lines out of the
  // text, but its slot stays in place for reuse.
  EXPECT_TRUE(sdp.CloseMediaSection("1"));
  EXPECT_FALSE(sdp.CloseMediaSection("0")) << "the first section is only disabled";
  text = sdp.GetSdp();
  EXPECT_NE(text.find("a=group:BUNDLE 0 2"), std::string::npos) << text;
  // The space after the number keeps a longer SSRC that starts with the same digits from matching.
  EXPECT_EQ(text.find("a=ssrc:1001 "), std::string::npos);

  sdp.Receive("3", "video", consumerParameters(1003, 0), "stream", "track3");
  // Still three: the new section went into slot 1, which "1" had left, so nothing was appended.
  EXPECT_EQ(sdp.GetMediaSectionCount(), 3U);
  EXPECT_EQ(sdp.GetMid(1), "3") << "the closed slot is taken";
  // The group lists mids by slot, not by value or age, hence 3 between 0 and 2.
  EXPECT_NE(sdp.GetSdp().find("a=group:BUNDLE 0 3 2"), std::string::npos);
}

// An audio consumer used to take a closed video slot, whose m-line the media engine refused.
TEST(RemoteSdpTest, AClosedSlotIsTakenOnlyByAConsumerOfItsKind) {
  // After the setup below, slot 0 is open audio, slot 1 is closed video and slot 2 is closed
  // audio.
  RemoteSdp sdp(kIce, kCandidates, kDtls, nullptr);
  sdp.Receive("0", "audio", consumerParameters(1000, 0), "s", "t0");
  sdp.Receive("1", "video", consumerParameters(1001, 0), "s", "t1");
  sdp.Receive("2", "audio", consumerParameters(1002, 0), "s", "t2");
  EXPECT_TRUE(sdp.CloseMediaSection("1"));
  EXPECT_TRUE(sdp.CloseMediaSection("2"));

  struct Row {
    const char* mid;
    const char* kind;
    std::size_t slot;  // where the new section goes
  };
  // The rows build on each other and must run in this order. "3" uses up the only closed audio
  // slot, which is why "4" is appended as slot 3; "5" then takes the closed video slot, and "6" is
  // appended as slot 4.
  const Row rows[] = {
      {"3", "audio", 2},  // the closed audio slot, not the video one before it
      {"4", "audio", 3},  // no closed audio slot left: a new one
      {"5", "video", 1},
      {"6", "video", 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mid);
    // Adding the slot gives each new section an SSRC of its own, 2001 to 2004, apart from the 1000
    // to 1002 used above.
    sdp.Receive(row.mid, row.kind, consumerParameters(2000 + row.slot, 0), "s", row.mid);
    EXPECT_EQ(sdp.GetMid(row.slot), row.mid);
  }
  // Three slots from the setup plus the two appended for "4" and "6".
  EXPECT_EQ(sdp.GetMediaSectionCount(), 5U);
  EXPECT_NE(sdp.GetSdp().find("a=group:BUNDLE 0 5 3 4 6"), std::string::npos);
}

// A remote offer the engine refused used to stay in the description for the next one.
TEST(RemoteSdpTest, RestoreBringsBackAllButTheVersion) {
  RemoteSdp sdp(kIce, kCandidates, kDtls, nullptr);
  sdp.Receive("0", "audio", consumerParameters(1000, 0), "s", "t");
  const auto before = sdp.GetSdp();
  // Taken before the changes below, so it holds one audio section and the first ICE parameters. It
  // is moved into Restore, so one saved state serves for one restore.
  auto saved = sdp.Save();
  sdp.Receive("1", "video", consumerParameters(1001, 0), "s", "t");
  // The word "new" marks the changed ICE values; after the restore it must not occur anywhere in
  // the text.
  sdp.UpdateIceParameters({{"usernameFragment", "new"}, {"password", "new"}});
  (void)sdp.GetSdp();
  sdp.Restore(std::move(saved));
  const auto after = sdp.GetSdp();
  EXPECT_EQ(after.find("a=ssrc:1001"), std::string::npos);
  EXPECT_EQ(after.find("new"), std::string::npos);
  // GetSdp has been called three times: version 1 before the change, 2 with the change in place
  // and 3 now. Restore does not bring the counter back to 1.
  EXPECT_NE(after.find("o=quorvantel 10000 3 "), std::string::npos) << "the version only grows";
  EXPECT_EQ(sdp.GetMediaSectionCount(), 1U);
}

TEST(MediaSectionTest, AnswerSetupFollowsTheRemoteRole) {
  const json offer = {
      {"type", "audio"}, {"mid", "0"}, {"protocol", "UDP/TLS/RTP/SAVPF"}, {"ext", json::array()}};
  // Not const, because building an AnswerMediaSection writes into it: the last check of the loop
  // finds sprop-stereo there.
  json offerParameters = {{"codecs", json::array({{{"payloadType", 100},
                                                   {"mimeType", "audio/opus"},
                                                   {"clockRate", 48000},
                                                   {"channels", 2},
                                                   {"parameters", json::object()},
                                                   {"rtcpFeedback", json::array()}}})}};
  json answerParameters = offerParameters;
  answerParameters["headerExtensions"] = json::array();
  // One option true and one false, to show that a false option is written too: the fmtp line has
  // both stereo=1 and usedtx=0.
  const json options = {{"opusStereo", true}, {"opusDtx", false}};
  struct Row {
    const char* role;
    const char* setup;
  };
  // The role is that of the remote side, whose answer this is: a client opens the DTLS connection
  // and so is "active", a server waits and is "passive", and "auto" leaves it open.
  for (const auto& row :
       {Row{"client", "active"}, Row{"server", "passive"}, Row{"auto", "actpass"}}) {
    SCOPED_TRACE(row.role);
    auto dtls = kDtls;
    dtls["role"] = row.role;
    AnswerMediaSection section(kIce, kCandidates, dtls, nullptr, offer, offerParameters,
                               answerParameters, &options);
    const auto object = section.GetObject();
    EXPECT_EQ(object["setup"], row.setup);
    EXPECT_EQ(object["fmtp"][0]["config"], "stereo=1;usedtx=0");
    // The channel count of the codec, 2, ends up as the last part of the rtpmap line, as in
    // opus/48000/2.
    EXPECT_EQ(object["rtp"][0]["encoding"], 2);
    EXPECT_EQ(offerParameters["codecs"][0]["parameters"]["sprop-stereo"], 1);
  }
}

// The data channel section was written without its SCTP port and message size.
TEST(RemoteSdpTest, DataChannelSectionsCarryTheSctpPortAndMessageSize) {
  const json sctp = {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}};
  RemoteSdp sdp(kIce, kCandidates, kDtls, sctp);
  // The section is built by hand and added directly, with empty codec parameters, since a data
  // channel has no codecs.
  sdp.AddMediaSection(std::make_unique<OfferMediaSection>(kIce, kCandidates, kDtls, sctp, "0",
                                                          "application", json::object(), "", ""));
  const auto text = sdp.GetSdp();
  // The m-line carries port 7, not the candidate's 40000.
  EXPECT_NE(text.find("m=application 7 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos)
      << text;
  // The line breaks at both ends make this match whole lines, next to each other and in this
  // order. The values are port and maxMessageSize from the SCTP parameters above.
  EXPECT_NE(text.find("\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace ploxa::mediaclient::Sdp
