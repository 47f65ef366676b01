// RTP parameters and RTCP parameters in both forms.
#include <string>

#include <gtest/gtest.h>

#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/testing/json_reads.h"

namespace ploxa::mediasoupclient {
namespace {

using wire_json::ReadMode;
using wire_json::testing::outcome;
using wire_json::testing::read_value;
using wire_json::testing::value_text;

// A consumer's RTP parameters as the SFU sends them in a receive-track answer.
constexpr const char* kConsumerParameters = R"({
  "mid": "0",
  "codecs": [{"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000,
              "parameters": {}, "rtcpFeedback": [{"type": "nack", "parameter": "pli"}]}],
  "headerExtensions": [{"uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "id": 1,
                        "encrypt": false, "parameters": {}}],
  "encodings": [{"ssrc": 22222222, "rtx": {"ssrc": 33333333}, "scalabilityMode": "L1T3",
                 "maxBitrate": 1500000}],
  "rtcp": {"cname": "abc", "reducedSize": true},
  "extra": "ignored"
})";

// One JSON text and what outcome() has to give for it: "ok" when it reads, otherwise the exact
// error text.
struct ParametersRow {
  const char* json;
  std::string expected;
};

// The engine form takes an object, or a five-element array in the order mid, codecs,
// headerExtensions, encodings, rtcp. Null for mid or rtcp is a type error, not an absence, and of
// two missing members the error names the first in that order: the row without codecs and rtcp
// reports codecs. The unknown member "extra" of kConsumerParameters is skipped. An empty rtcp
// object is enough, since its own members may be absent.
TEST(RtpParametersTest, EngineFormRequiresEveryMember) {
  const ParametersRow rows[] = {
      {kConsumerParameters, "ok"},
      {R"({"mid":"0","codecs":[],"headerExtensions":[],"encodings":[],"rtcp":{}})", "ok"},
      {R"({"codecs":[],"headerExtensions":[],"encodings":[],"rtcp":{}})", "missing field `mid`"},
      {R"({"mid":null,"codecs":[],"headerExtensions":[],"encodings":[],"rtcp":{}})",
       "invalid type: unit value, expected a string"},
      {R"({"mid":"0","headerExtensions":[],"encodings":[]})", "missing field `codecs`"},
      {R"({"mid":"0","codecs":[],"headerExtensions":[],"encodings":[],"rtcp":null})",
       "invalid type: unit value, expected struct RtcpParameters"},
      {R"({"mid":"0","codecs":{},"headerExtensions":[],"encodings":[],"rtcp":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"mid":"0","codecs":[],"headerExtensions":[],"encodings":[],"rtcp":{"mux":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"mid":"0","codecs":[],"headerExtensions":[],"encodings":[],"rtcp":{"cname":2}})",
       "invalid type: integer `2`, expected a string"},
      {R"(["0", [], [], [], ["c"]])", "ok"},
      {R"(["0", [], [], []])", "invalid length 4, expected struct RtpParameters with 5 elements"},
      {R"(["0", []])", "invalid length 2, expected struct RtpParameters with 5 elements"},
      {R"(["0", [], [], [], {}, 6])", "invalid length 6, expected fewer elements in array"},
      {R"(null)", "invalid type: unit value, expected struct RtpParameters"},
  };
  for (const auto& row : rows) {
    // EXPECT_EQ carries on after a mismatch, so the trace is what tells which row went wrong.
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<RtpParameters>(row.json)), row.expected);
  }
  // Both modes refuse the array of six but word it differently, so the text for each is pinned.
  EXPECT_EQ(outcome(read_value<RtpParameters>(R"(["0", [], [], [], {}, 6])", ReadMode::Buffered)),
            "invalid length 6, expected 5 elements in sequence");
  // The object lacks mid as well, yet the repeated key is what gets reported. Column 21 is the
  // closing quote of the second "codecs": the comma before it stands at column 13 and the quoted
  // key is eight characters long.
  EXPECT_EQ(outcome(wire_json::from_text<RtpParameters>(R"({"codecs":[],"codecs":[]})")),
            "duplicate field `codecs` at line 1 column 21");
}

// Null is accepted for the four members other than codecs and counts as unset; a value of the
// wrong type still fails, as mid 1 does. The array form stays strict about its length: unset
// members need an explicit null, so [null, []] fails although it has its codecs.
TEST(RtpParametersTest, ShimFormRequiresOnlyCodecs) {
  const ParametersRow rows[] = {
      {R"({"codecs":[]})", "ok"},
      {R"({"codecs":[],"rtcp":null,"mid":null,"encodings":null,"headerExtensions":null})", "ok"},
      {R"({"mid":"0"})", "missing field `codecs`"},
      {R"({"codecs":[],"mid":1})", "invalid type: integer `1`, expected a string"},
      {R"([null, [], null, null, null])", "ok"},
      {R"([null, []])", "invalid length 2, expected struct RtpParameters with 5 elements"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<sys::RtpParameters>(row.json)), row.expected);
  }
  auto minimal = read_value<sys::RtpParameters>(R"({"codecs":[]})");
  ASSERT_TRUE(minimal);
  // Unset members are written as null rather than left out, so the text has all five keys.
  EXPECT_EQ(wire_json::to_text(*minimal),
            R"({"mid":null,"codecs":[],"headerExtensions":null,"encodings":null,"rtcp":null})");
}

// When absent, reducedSize and mux become true, while an explicit null is kept as unset. A short
// array follows the same rule: ["c"] gets both defaults. Its first element has to be there,
// though, so [] fails at length 0 while {} reads.
TEST(RtcpParametersTest, AbsentAndNullDiffer) {
  struct Case {
    const char* json;
    std::string expected;  // the shim text, or the error
  };
  const Case rows[] = {
      {R"({})", R"({"cname":null,"reducedSize":true,"mux":true})"},
      {R"({"reducedSize": null, "mux": false})",
       R"({"cname":null,"reducedSize":null,"mux":false})"},
      {R"(["c"])", R"({"cname":"c","reducedSize":true,"mux":true})"},
      {R"([null, false])", R"({"cname":null,"reducedSize":false,"mux":true})"},
      {R"([])", "invalid length 0, expected struct RtcpParameters with 3 elements"},
      {R"(["c", true, true, 4])", "invalid length 4, expected fewer elements in array"},
      {R"("c")", "invalid type: string \"c\", expected struct RtcpParameters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto read = read_value<RtcpParameters>(row.json);
    // A row that reads is compared by its written text and one that fails by its error, so an
    // input accepted by mistake shows up as a mismatch too.
    EXPECT_EQ(read ? wire_json::to_text(*read) : read.error().to_string(), row.expected);
  }
  // A default-constructed value equals one read from {}. value_text gives the keys in alphabetical
  // order, so mux comes before reducedSize here and after it in the rows above.
  EXPECT_EQ(value_text(RtcpParameters{}), R"({"cname":null,"mux":true,"reducedSize":true})");
  EXPECT_EQ(outcome(wire_json::from_text<RtcpParameters>(R"({"mux":true,"mux":true})")),
            "duplicate field `mux` at line 1 column 17");
}

TEST(RtpParametersTest, EngineWriterGoldenAndConversionToShimText) {
  auto engine = read_value<RtpParameters>(kConsumerParameters);
  ASSERT_TRUE(engine) << engine.error().to_string();
  // The input has neither channels nor mux: the first is written as null, the second as its
  // default true. The unset codecPayloadType of the encoding is left out here, while the shim text
  // below writes it as null.
  EXPECT_EQ(
      value_text(*engine),
      R"({"codecs":[{"channels":null,"clockRate":90000,"mimeType":"video/VP8",)"
      R"("parameters":{},"payloadType":101,"rtcpFeedback":[{"parameter":"pli","type":"nack"}]}],)"
      R"("encodings":[{"maxBitrate":1500000,"rtx":{"ssrc":33333333},"scalabilityMode":"L1T3",)"
      R"("ssrc":22222222}],"headerExtensions":[{"encrypt":false,"id":1,"parameters":{},)"
      R"("uri":"urn:ietf:params:rtp-hdrext:sdes:mid"}],"mid":"0",)"
      R"("rtcp":{"cname":"abc","mux":true,"reducedSize":true}})");

  auto shim = rtp::convert_form<sys::RtpParameters>(*engine);
  ASSERT_TRUE(shim) << shim.error().to_string();
  EXPECT_EQ(
      wire_json::to_text(*shim),
      R"({"mid":"0","codecs":[{"mimeType":"video/VP8","payloadType":101,"clockRate":90000,)"
      R"("channels":null,"parameters":{},"rtcpFeedback":[{"type":"nack","parameter":"pli"}]}],)"
      R"("headerExtensions":[{"uri":"urn:ietf:params:rtp-hdrext:sdes:mid","id":1,)"
      R"("encrypt":false,"parameters":{}}],)"
      R"("encodings":[{"ssrc":22222222,"codecPayloadType":null,"rtx":{"ssrc":33333333},)"
      R"("scalabilityMode":"L1T3","maxBitrate":1500000}],)"
      R"("rtcp":{"cname":"abc","reducedSize":true,"mux":true}})");

  // A default RtcpParameters holds true for reducedSize and mux, so all three members are cleared
  // by hand: the conversion must keep them null and not bring the defaults back. The untouched
  // lists come out as [] and not as null.
  RtpParameters unset_rtcp;
  unset_rtcp.mid = "1";
  unset_rtcp.rtcp = RtcpParameters{std::nullopt, std::nullopt, std::nullopt};
  auto converted = rtp::convert_form<sys::RtpParameters>(unset_rtcp);
  ASSERT_TRUE(converted);
  EXPECT_EQ(wire_json::to_text(*converted),
            R"({"mid":"1","codecs":[],"headerExtensions":[],"encodings":[],)"
            R"("rtcp":{"cname":null,"reducedSize":null,"mux":null}})");
}

// Parsing succeeds in spite of the repeated "rid"; the error comes only when the node is read as
// RtpParameters, from inside a nested encoding. message() gives the text without line and column.
TEST(RtpParametersTest, BufferedReadFromTextFollowsTheSameRules) {
  auto node = wire_json::parse(R"({"mid":"0","codecs":[],"headerExtensions":[],)"
                               R"("encodings":[{"rid":"a","rid":"b"}],"rtcp":{}})");
  ASSERT_TRUE(node);
  auto read = wire_json::from_node<RtpParameters>(*node, ReadMode::Buffered);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "duplicate field `rid`");
}

// Optionals render as Some(...) or None. RtpParameters and its rtcp part show snake_case names
// that differ from the JSON keys, while the codec keeps names such as mimeType.
TEST(RtpParametersTest, DebugRendering) {
  RtpParameters parameters;
  parameters.mid = "0";
  parameters.rtcp = RtcpParameters{"abc", true, std::nullopt};
  EXPECT_EQ(
      debug_string(parameters),
      R"(RtpParameters { mid: "0", codecs: [], header_extensions: [], encodings: [], )"
      R"(rtcp: RtcpParameters { cname: Some("abc"), reduced_size: Some(true), mux: None } })");
  RtpCodecParameters codec;
  codec.mimeType = "audio/opus";
  codec.channels = 2;
  EXPECT_EQ(debug_string(codec),
            R"(RtpCodecParameters { mimeType: "audio/opus", payloadType: 0, clockRate: 0, )"
            R"(channels: Some(2), parameters: None, rtcpFeedback: Some([]) })");
  // The two empty members differ: encrypt is an unset optional and gives None, parameters holds a
  // JSON null and gives Null.
  EXPECT_EQ(debug_string(RtpHeaderExtensionParameters{"u", 3, std::nullopt, nullptr}),
            R"(RtpHeaderExtensionParameters { uri: "u", id: 3, encrypt: None, parameters: Null })");
}

}  // namespace
}  // namespace ploxa::mediasoupclient
