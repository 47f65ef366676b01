/*
 * Checks the helpers that split and join text and that read or change parsed SDP. Most tests parse
 * a short SDP text or a fixture file, pass the JSON to one helper and compare the result with
 * literal JSON. The readers return new values, from one media section or, for the extraction
 * functions, from a whole session; addLegacySimulcast and applyCodecParameters change the section
 * they are given in place. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fixture_files.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/sdp/utils.h"
#include "ploxa/mediaclient/utils.h"
#include "ploxa/sdp/sdp.h"

namespace ploxa::mediaclient::Sdp::Utils {
namespace {

using json = nlohmann::json;
using testing::sdpFixture;

// Returns the first media section and ignores later ones. The calls to at() throw if the text has
// no m-line, where operator[] on a non-const value would quietly add a null.
json section(const std::string& text) {
  return ploxa::sdp::parse(text).at("media").at(0);
}

TEST(TextUtilsTest, SplitAndJoin) {
  using V = std::vector<std::string>;
  EXPECT_EQ(mediaclient::Utils::split("a b", ' '), (V{"a", "b"}));
  // Two separators in a row give an empty part between them. The next two lines show that the ends
  // differ: a trailing separator adds nothing, a leading one gives an empty first part.
  EXPECT_EQ(mediaclient::Utils::split("a  b", ' '), (V{"a", "", "b"}));
  EXPECT_EQ(mediaclient::Utils::split("a b ", ' '), (V{"a", "b"}));
  EXPECT_EQ(mediaclient::Utils::split(" a", ' '), (V{"", "a"}));
  // Empty text gives an empty list, not a list with one empty string.
  EXPECT_EQ(mediaclient::Utils::split("", ' '), V{});
  EXPECT_EQ(mediaclient::Utils::join({1, 2, 3}, ' '), "1 2 3");
  // Above 2147483647, the largest signed 32-bit value, but valid as an SSRC, so join must not
  // treat its numbers as signed.
  EXPECT_EQ(mediaclient::Utils::join({4000000000u}, ' '), "4000000000");
  EXPECT_EQ(mediaclient::Utils::join({}, ' '), "");
}

TEST(SdpUtilsTest, GetCname) {
  // The msid line comes first and must be passed over: the line is chosen by its attribute, not by
  // its place.
  EXPECT_EQ(getCname(section("m=video 9 RTP/AVP 96\na=ssrc:1 msid:s t\na=ssrc:1 cname:abc\n")),
            "abc");
  // A missing cname gives an empty string, whereas getRtpEncodings throws when there are no SSRC
  // lines.
  EXPECT_EQ(getCname(section("m=video 9 RTP/AVP 96\n")), "");
}

TEST(SdpUtilsTest, GetRtpEncodings) {
  // In the first row 2222 is the second SSRC of an FID group, so it becomes the rtx of 1111 and
  // gets no encoding of its own. Without groups each distinct SSRC is one encoding: SSRC 1 has two
  // lines but appears once.
  const struct {
    const char* label;
    std::string text;
    json expected;
  } rows[] = {
      {"FID pair",
       "m=video 9 RTP/AVP 96\na=ssrc-group:FID 1111 2222\na=ssrc:1111 cname:c\na=ssrc:1111 msid:s "
       "t\na=ssrc:2222 cname:c\na=ssrc:2222 msid:s t\n",
       json::parse(R"([{"ssrc":1111,"rtx":{"ssrc":2222}}])")},
      {"no groups", "m=video 9 RTP/AVP 96\na=ssrc:1 cname:c\na=ssrc:1 msid:s t\na=ssrc:2 cname:c\n",
       json::parse(R"([{"ssrc":1},{"ssrc":2}])")},
      {"webrtcbin offer", sdpFixture("webrtcbin_opus_h264_rtx.sdp"),
       json::parse(R"([{"ssrc":448178582,"rtx":{"ssrc":1749608347}}])")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(getRtpEncodings(section(row.text)), row.expected);
  }
  // Three FID pairs in one section: each primary SSRC must keep its own RTX partner, 1000 with
  // 2000 up to 1002 with 2002.
  const json simulcast = ploxa::sdp::parse(sdpFixture("hand_simulcast_ssrc_rtx.sdp"))["media"][0];
  EXPECT_EQ(getRtpEncodings(simulcast),
            json::parse(R"([{"ssrc":1000,"rtx":{"ssrc":2000}},{"ssrc":1001,"rtx":{"ssrc":2001}},
                            {"ssrc":1002,"rtx":{"ssrc":2002}}])"));
  // No SSRC lines at all is an error and not an empty list.
  try {
    (void)getRtpEncodings(section("m=video 9 RTP/AVP 96\n"));
    FAIL();
  } catch (const MediaSoupClientError& e) {
    EXPECT_STREQ(e.what(), "no a=ssrc lines found");
  }
}

TEST(SdpUtilsTest, AddLegacySimulcastWithRtx) {
  json media = section(
      "m=video 9 RTP/AVP 96\na=ssrc-group:FID 1000 2000\na=ssrc:1000 cname:c\na=ssrc:1000 msid:s "
      "t\na=ssrc:2000 cname:c\na=ssrc:2000 msid:s t\n");
  // Further layers count up from the SSRCs already there: 1000 gives 1001 and 1002, and RTX 2000
  // gives 2001 and 2002.
  addLegacySimulcast(media, 3);
  // The order is part of the check: the SIM group with the three primaries first, then one FID
  // pair for each layer.
  EXPECT_EQ(media["ssrcGroups"], json::parse(R"([{"semantics":"SIM","ssrcs":"1000 1001 1002"},
                            {"semantics":"FID","ssrcs":"1000 2000"},
                            {"semantics":"FID","ssrcs":"1001 2001"},
                            {"semantics":"FID","ssrcs":"1002 2002"}])"));
  // Six SSRCs, three primary and three RTX, with a cname and an msid line each make twelve. The
  // first and last entries below show that primaries come before RTX and cname before msid.
  ASSERT_EQ(media["ssrcs"].size(), 12u);
  EXPECT_EQ(media["ssrcs"][0], json::parse(R"({"id":1000,"attribute":"cname","value":"c"})"));
  EXPECT_EQ(media["ssrcs"][11], json::parse(R"({"id":2002,"attribute":"msid","value":"s t"})"));
  // Reading the result back closes the circle: three encodings, since the RTX SSRCs are folded
  // into their primaries.
  EXPECT_EQ(getRtpEncodings(media).size(), 3u);
}

TEST(SdpUtilsTest, AddLegacySimulcastEdges) {
  const json bare = section("m=video 9 RTP/AVP 96\n");
  // With fewer than two streams the function returns before it looks for SSRC lines. This section
  // has none, so any later return would have thrown.
  for (std::uint8_t streams : {0, 1}) {
    json media = bare;
    addLegacySimulcast(media, streams);
    EXPECT_EQ(media, bare);
  }
  // Without an FID group there is no RTX to extend: 7 grows to "7 8", only the SIM group is
  // written, and two SSRCs with two lines each make four. The msid line may come before the cname
  // line.
  json noRtx = section("m=video 9 RTP/AVP 96\na=ssrc:7 msid:s t\na=ssrc:7 cname:c\n");
  addLegacySimulcast(noRtx, 2);
  EXPECT_EQ(noRtx["ssrcGroups"], json::parse(R"([{"semantics":"SIM","ssrcs":"7 8"}])"));
  EXPECT_EQ(noRtx["ssrcs"].size(), 4u);

  // An msid needs both a stream and a track id, so one word counts as no msid at all. The last row
  // has a good msid and therefore gets as far as the cname check.
  const struct {
    const char* label;
    const char* text;
    const char* error;
  } failures[] = {
      {"no msid", "m=video 9 RTP/AVP 96\na=ssrc:7 cname:c\n",
       "a=ssrc line with msid information not found"},
      {"msid of one word", "m=video 9 RTP/AVP 96\na=ssrc:7 msid:s\na=ssrc:7 cname:c\n",
       "a=ssrc line with msid information not found"},
      {"no cname", "m=video 9 RTP/AVP 96\na=ssrc:7 msid:s t\n", "CNAME line not found"},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.label);
    json media = section(row.text);
    // Kept to show that a failure leaves the section as it was: the msid and cname checks must
    // come before the first change.
    const json before = media;
    try {
      addLegacySimulcast(media, 2);
      ADD_FAILURE();
    } catch (const MediaSoupClientError& e) {
      EXPECT_STREQ(e.what(), row.error);
    }
    EXPECT_EQ(media, before);
  }
}

TEST(SdpUtilsTest, ApplyCodecParameters) {
  // Builds parameters with one codec of payload type 111. sprop-stereo is taken as raw JSON so
  // that rows can pass a boolean, a number or text.
  auto params = [](json spropStereo, const char* mimeType = "audio/opus") {
    json codec = {{"mimeType", mimeType},
                  {"payloadType", 111},
                  {"clockRate", 48000},
                  {"parameters", json::object()}};
    if (!spropStereo.is_null()) codec["parameters"]["sprop-stereo"] = spropStereo;
    return json{{"codecs", {codec}}};
  };
  // The parameters are deliberately not in alphabetical order. A config that has been read and
  // written back comes out sorted, so the order in the result shows whether the line was touched.
  const std::string withFmtp =
      "m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\na=fmtp:111 useinbandfec=1;minptime=10\n";
  // True and 1 give stereo=1, false and 0 give stereo=0. The text "1" adds no stereo, yet the
  // config is still rewritten, as its sorted order shows; for PCMU the line keeps its first order
  // because the codec is passed over. Without an rtpmap line for 111 no fmtp line is made. The
  // large integer is 2^32 + 1, which would be 1 in 32 bits.
  const struct {
    const char* label;
    json rtpParameters;
    std::string text;
    json fmtp;
  } rows[] = {
      {"stereo added", params(true), withFmtp,
       json::parse(R"([{"payload":111,"config":"minptime=10;stereo=1;useinbandfec=1"}])")},
      // The SFU's number 1 was ignored, so a stereo consumer never got a stereo answer.
      {"number as from the SFU", params(1), withFmtp,
       json::parse(R"([{"payload":111,"config":"minptime=10;stereo=1;useinbandfec=1"}])")},
      {"number zero", params(0), withFmtp,
       json::parse(R"([{"payload":111,"config":"minptime=10;stereo=0;useinbandfec=1"}])")},
      {"text is neither", params("1"), withFmtp,
       json::parse(R"([{"payload":111,"config":"minptime=10;useinbandfec=1"}])")},
      {"capital MIME type", params(false, "AUDIO/OPUS"), withFmtp,
       json::parse(R"([{"payload":111,"config":"minptime=10;stereo=0;useinbandfec=1"}])")},
      {"fmtp appended", params(true), "m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n",
       json::parse(R"([{"payload":111,"config":"stereo=1"}])")},
      {"no rtpmap", params(true), "m=audio 9 RTP/AVP 111\n", json::array()},
      {"not opus", params(true, "audio/PCMU"), withFmtp,
       json::parse(R"([{"payload":111,"config":"useinbandfec=1;minptime=10"}])")},
      // Integers were cut to 32 bits when the config was written back.
      {"large integer kept whole", params(true),
       "m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\na=fmtp:111 x=4294967297;f=0.5\n",
       json::parse(R"([{"payload":111,"config":"f=0.5;stereo=1;x=4294967297"}])")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    json media = section(row.text);
    applyCodecParameters(row.rtpParameters, media);
    EXPECT_EQ(media["fmtp"], row.fmtp);
  }
}

TEST(ExtractionTest, WebrtcbinOffers) {
  const json caps =
      extractRtpCapabilities(ploxa::sdp::parse(sdpFixture("webrtcbin_opus_h264_rtx.sdp")));
  // The whole JSON is compared, so types count: apt is a number while profile-level-id stays text.
  // The codecs are ordered by payload type, 96, 97, 102, 111, with audio and video mixed.
  EXPECT_EQ(caps, json::parse(R"({
    "codecs": [
      {"kind":"audio","mimeType":"audio/rtx","preferredPayloadType":96,"clockRate":48000,
       "channels":1,"parameters":{"apt":111},"rtcpFeedback":[]},
      {"kind":"video","mimeType":"video/rtx","preferredPayloadType":97,"clockRate":90000,
       "parameters":{"apt":102},"rtcpFeedback":[]},
      {"kind":"video","mimeType":"video/H264","preferredPayloadType":102,"clockRate":90000,
       "parameters":{"packetization-mode":1,"level-asymmetry-allowed":1,
                     "profile-level-id":"42c015",
                     "sprop-parameter-sets":"Z0LAFdkBQfsBagwMDUoAAAMAAgAAAwB5HixckA==,aMuMsg=="},
       "rtcpFeedback":[{"type":"nack"},{"type":"nack","parameter":"pli"},
                       {"type":"ccm","parameter":"fir"},{"type":"transport-cc"}]},
      {"kind":"audio","mimeType":"audio/OPUS","preferredPayloadType":111,"clockRate":48000,
       "channels":2,"parameters":{"sprop-stereo":0,"sprop-maxcapturerate":48000},
       "rtcpFeedback":[{"type":"nack"},{"type":"transport-cc"}]}
    ],
    "headerExtensions": [],
    "fecMechanisms": []})"));

  const json dtls = extractDtlsParameters(ploxa::sdp::parse(sdpFixture("webrtcbin_opus_vp8.sdp")));
  EXPECT_EQ(dtls["role"], "auto");
  EXPECT_EQ(dtls["fingerprints"].size(), 1u);
  EXPECT_EQ(dtls["fingerprints"][0]["algorithm"], "sha-256");
  // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons make 95 characters.
  EXPECT_EQ(dtls["fingerprints"][0]["value"].get<std::string>().size(), 95u);
}

TEST(ExtractionTest, OnlyFirstAudioAndVideoSectionsAndPayloadOrder) {
  const json caps = extractRtpCapabilities(
      ploxa::sdp::parse("m=audio 9 RTP/AVP 111 63 9\n"
                        "a=rtpmap:111 opus/48000/2\na=rtpmap:63 red/48000/2\na=rtpmap:9 G722/8000\n"
                        "a=fmtp:200 x=1\na=extmap:1 urn:a\n"
                        "m=video 9 RTP/AVP 97 96\n"
                        "a=rtpmap:96 VP9/90000\na=rtpmap:97 rtx/90000\n"
                        "a=fmtp:96 profile-id=2\na=fmtp:97 apt=5\na=fmtp:97 apt=96\n"
                        "a=rtcp-fb:96 nack\na=rtcp-fb:96 nack pli\na=extmap:1 urn:a\n"
                        "m=audio 9 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
                        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"));
  std::vector<int> order;
  for (const auto& codec : caps["codecs"]) order.push_back(codec["preferredPayloadType"]);
  // Sorted by payload type, although the m-lines say 111 63 9 and 97 96. Type 0 is absent because
  // it stands in a second audio section, and the fmtp line for 200 makes no codec.
  EXPECT_EQ(order, (std::vector<int>{9, 63, 96, 97, 111}));
  // G722/8000 names no channel count, so audio falls back to 1. A video codec gets no channels key
  // at all, as checked below.
  EXPECT_EQ(caps["codecs"][0]["channels"], 1);
  EXPECT_EQ(caps["codecs"][2]["parameters"], (json{{"profile-id", 2}}));
  // Checked apart from the value, because JSON equality here would also accept the floating-point
  // number 2.0.
  EXPECT_TRUE(caps["codecs"][2]["parameters"]["profile-id"].is_number_integer());
  EXPECT_FALSE(caps["codecs"][2].contains("channels"));
  EXPECT_EQ(caps["codecs"][2]["rtcpFeedback"],
            json::parse(R"([{"type":"nack"},{"type":"nack","parameter":"pli"}])"));
  // Type 97 has two fmtp lines, apt=5 and then apt=96; the later value wins.
  EXPECT_EQ(caps["codecs"][3]["parameters"], (json{{"apt", 96}}));
  // The same URI and id appear once for each kind, not merged into one entry.
  EXPECT_EQ(caps["headerExtensions"],
            json::parse(R"([{"kind":"audio","uri":"urn:a","preferredId":1},
                            {"kind":"video","uri":"urn:a","preferredId":1}])"));
}

TEST(ExtractionTest, SamePayloadTypeInVideoReplacesAudio) {
  // Codecs are keyed by payload type across both sections, so the video section's 96 takes the
  // place of the audio one.
  const json caps = extractRtpCapabilities(
      ploxa::sdp::parse("m=audio 9 RTP/AVP 96\na=rtpmap:96 opus/48000/2\na=fmtp:96 minptime=10\n"
                        "m=video 9 RTP/AVP 96\na=rtpmap:96 VP8/90000\n"));
  ASSERT_EQ(caps["codecs"].size(), 1u);
  EXPECT_EQ(caps["codecs"][0]["mimeType"], "video/VP8");
  // The replacement is complete: minptime=10 from the Opus entry must not remain in the VP8
  // parameters.
  EXPECT_EQ(caps["codecs"][0]["parameters"], json::object());
}

// A wildcard feedback line used to abort the whole extraction.
TEST(ExtractionTest, WildcardFeedbackAppliesToTheSectionsCodecs) {
  const json caps = extractRtpCapabilities(
      ploxa::sdp::parse("m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n"
                        "m=video 9 RTP/AVP 96 97\na=rtpmap:96 VP8/90000\na=rtpmap:97 rtx/90000\n"
                        "a=rtcp-fb:* ccm fir\n"));
  // Sorted by payload type, entry 0 is VP8 (96), entry 1 is RTX (97) and entry 2 is Opus (111).
  // The wildcard reaches both video codecs, RTX included, and stops at its own section, so Opus
  // gets nothing.
  EXPECT_EQ(caps["codecs"][0]["rtcpFeedback"],
            json::parse(R"([{"type":"ccm","parameter":"fir"}])"));
  EXPECT_EQ(caps["codecs"][1]["rtcpFeedback"],
            json::parse(R"([{"type":"ccm","parameter":"fir"}])"));
  EXPECT_EQ(caps["codecs"][2]["rtcpFeedback"], json::array());
}

TEST(ExtractionTest, DtlsParametersChoice) {
  // A section counts only if its port is not 0 and it has an ice-ufrag line. Its own fingerprint
  // goes before the top-level one, which is used when the section has none. The peer's
  // setup:passive reads as "server", while holdconn gives an empty role. With no fitting section
  // the result is not an error but an empty role and a fingerprint of nulls.
  const struct {
    const char* label;
    const char* text;
    json expected;
  } rows[] = {
      {"port 0 passed over, section fingerprint",
       "a=fingerprint:sha-1 TOP\nm=audio 0 RTP/AVP 0\na=ice-ufrag:x\na=setup:active\n"
       "m=video 9 RTP/AVP 96\na=ice-ufrag:y\na=setup:passive\na=fingerprint:sha-256 SEC\n",
       json::parse(R"({"role":"server","fingerprints":[{"algorithm":"sha-256","value":"SEC"}]})")},
      {"top-level fingerprint",
       "a=fingerprint:sha-1 TOP\nm=audio 9 RTP/AVP 0\na=ice-ufrag:x\na=setup:holdconn\n",
       json::parse(R"({"role":"","fingerprints":[{"algorithm":"sha-1","value":"TOP"}]})")},
      {"nothing qualifies", "m=audio 9 RTP/AVP 0\na=setup:active\n",
       json::parse(R"({"role":"","fingerprints":[{"algorithm":null,"value":null}]})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(extractDtlsParameters(ploxa::sdp::parse(row.text)), row.expected);
  }
}

TEST(ExtractionTest, BadNumbersPropagate) {
  // The channel count "x" is not a number. The standard exception reaches the caller as it is, not
  // turned into one of the library's own error types.
  EXPECT_THROW((void)extractRtpCapabilities(
                   ploxa::sdp::parse("m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/x\n")),
               std::invalid_argument);
}

// Payload types above 127 wrapped to 8 bits: VP8/300 became 44 and took rtx apt=44.
TEST(ExtractionTest, PayloadTypesAbove127AreNotWrapped) {
  EXPECT_THROW((void)extractRtpCapabilities(ploxa::sdp::parse(
                   "m=video 9 RTP/AVP 300 45\na=rtpmap:300 VP8/90000\na=rtpmap:45 rtx/90000\n"
                   "a=fmtp:45 apt=44\n")),
               MediaSoupClientTypeError);
  // Lines naming 300 or 556 belong to no codec; they do not reach codec 44.
  const json caps = extractRtpCapabilities(
      ploxa::sdp::parse("m=video 9 RTP/AVP 44 127\na=rtpmap:44 VP8/90000\na=rtpmap:127 H264/90000\n"
                        "a=fmtp:300 x=1\na=rtcp-fb:300 nack\na=rtcp-fb:556 nack pli\n"
                        "a=rtcp-fb:127 nack\n"));
  // 300 is 256 + 44 and 556 is 2 * 256 + 44, so cut to 8 bits both would land on codec 44. Its
  // empty parameters and feedback show that neither did.
  EXPECT_EQ(caps.at("codecs").at(0).at("parameters"), json::object());
  EXPECT_EQ(caps.at("codecs").at(0).at("rtcpFeedback"), json::array());
  // 127 is the highest type accepted, and its own feedback line still arrives.
  EXPECT_EQ(caps.at("codecs").at(1).at("preferredPayloadType"), 127);
  EXPECT_EQ(caps.at("codecs").at(1).at("rtcpFeedback").size(), 1u);
}

}  // namespace
}  // namespace ploxa::mediaclient::Sdp::Utils
