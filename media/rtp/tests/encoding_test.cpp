/*
 * Tests how encoding parameters are read, written, converted, compared and rendered, in both the
 * engine form and the shim form. The engine form writes sorted keys, leaves unset members out and
 * widens floats to double. The shim form keeps the declared order, writes codecPayloadType even
 * when unset and uses the shortest float text. A shared fixture with every member set feeds the
 * writer, conversion and equality tests, so a newly added member should be set there as well.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/testing/json_reads.h"

namespace ploxa::mediasoupclient {
namespace {

using wire_json::ReadMode;
using wire_json::testing::outcome;
using wire_json::testing::read_value;
using wire_json::testing::value_text;

// Every member is optional, so an empty object reads. The same table runs against both forms,
// which must agree on each error text.
TEST(RtpEncodingParametersTest, ReadsEachMemberOrFailsWithItsText) {
  struct Row {
    const char* json;
    std::string expected;  // "ok" or the error text
  };
  // The rtx rows share one message whatever went wrong inside, be it range, type or a missing
  // ssrc. Priorities fail in two ways: 4 and 7 fit a u8 and get the list of levels, while 256
  // fails earlier as not a u8. A whole-valued 1500000.0 is still refused as an integer. In array
  // form all 13 positions are needed, and nulls count as unset.
  const Row rows[] = {
      {R"({})", "ok"},
      {R"({"unknown": [1, {"x": 2}]})", "ok"},
      {R"({"maxBitrate": 4294967295})", "ok"},
      {R"({"maxBitrate": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"maxBitrate": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"maxBitrate": 1500000.0})", "invalid type: floating point `1500000.0`, expected u32"},
      {R"({"maxBitrate": true})", "invalid type: boolean `true`, expected u32"},
      {R"({"maxFramerate": 29.97})", "ok"},
      {R"({"maxFramerate": "30"})", "invalid type: string \"30\", expected f32"},
      {R"({"ssrc": 18446744073709551615})", "ok"},
      {R"({"ssrc": -5})", "invalid value: integer `-5`, expected u64"},
      {R"({"codecPayloadType": 65535})", "ok"},
      {R"({"codecPayloadType": 70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"active": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"rid": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"rtx": {"ssrc": 1234, "payloadType": 97}})", "ok"},
      {R"({"rtx": null})", "ok"},
      {R"({"rtx": {"ssrc": 4294967296}})",
       "data did not match any variant of untagged enum SsrcObj"},
      {R"({"rtx": [1234]})", "data did not match any variant of untagged enum SsrcObj"},
      {R"({"rtx": {}})", "data did not match any variant of untagged enum SsrcObj"},
      {R"({"rtx": {"ssrc": null}})", "data did not match any variant of untagged enum SsrcObj"},
      {R"({"priority": 3})", "ok"},
      {R"({"priority": "high"})", "invalid type: string \"high\", expected u8"},
      {R"({"networkPriority": 4})", "invalid value: 4, expected one of: 0, 1, 2, 3"},
      {R"({"priority": 7})", "invalid value: 7, expected one of: 0, 1, 2, 3"},
      {R"({"priority": 256})", "invalid value: integer `256`, expected u8"},
      {R"(1)", "invalid type: integer `1`, expected struct RtpEncodingParameters"},
      {R"("x")", "invalid type: string \"x\", expected struct RtpEncodingParameters"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null])", "ok"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected struct RtpEncodingParameters with 13 elements"},
      {R"([true,1,"r"])",
       "invalid length 3, expected struct RtpEncodingParameters with 13 elements"},
      {R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 14, expected fewer elements in array"},
  };
  // The trace names the input of a failing row, and the EXPECT checks let the remaining rows run.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<RtpEncodingParameters>(row.json)), row.expected);
    EXPECT_EQ(outcome(read_value<sys::RtpEncodingParameters>(row.json)), row.expected);
  }
}

TEST(RtpEncodingParametersTest, ReadValues) {
  auto read = read_value<RtpEncodingParameters>(
      R"({"active": true, "ssrc": 4294967296, "rid": "h", "codecPayloadType": 96,
          "rtx": {"ssrc": 1234, "payloadType": 97}, "dtx": false, "scalabilityMode": "L1T3",
          "scaleResolutionDownBy": 2, "maxBitrate": 1200000, "maxFramerate": 29.97,
          "adaptivePtime": true, "priority": 0, "networkPriority": 3})");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->active, true);
  // This is 2^32, one more than 32 bits can hold, so it shows that the encoding's own ssrc is 64
  // bits wide. The ssrc inside rtx is limited to u32.
  EXPECT_EQ(read->ssrc, 4294967296u);
  EXPECT_EQ(read->rid, "h");
  EXPECT_EQ(read->codec_payload_type, 96);
  // The payloadType given inside rtx is accepted but not stored; only the ssrc survives.
  EXPECT_EQ(read->rtx, SsrcObj{1234});
  EXPECT_EQ(read->dtx, false);
  EXPECT_EQ(read->scalability_mode, "L1T3");
  // The JSON holds the integer 2, which a float member accepts.
  EXPECT_EQ(read->scale_resolution_down_by, 2.0f);
  EXPECT_EQ(read->max_bitrate, 1200000u);
  // The text is parsed as a double and then narrowed, which gives the same value as the float
  // literal.
  EXPECT_EQ(read->max_framerate, 29.97f);
  EXPECT_EQ(read->adaptive_ptime, true);
  EXPECT_EQ(read->priority, Priority::VeryLow);
  EXPECT_EQ(read->network_priority, Priority::High);
}

// Doubles beyond single precision used to be narrowed with an undefined cast.
TEST(RtpEncodingParametersTest, FloatsBeyondSinglePrecisionReadAsInfinities) {
  auto read = read_value<RtpEncodingParameters>(
      R"({"maxFramerate": 1e300, "scaleResolutionDownBy": -1e300})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->max_framerate, std::numeric_limits<float>::infinity());
  EXPECT_EQ(read->scale_resolution_down_by, -std::numeric_limits<float>::infinity());
  // The infinities do not survive a round trip: they are written as null, which reads back as
  // unset.
  EXPECT_EQ(value_text(*read), R"({"maxFramerate":null,"scaleResolutionDownBy":null})");
  // A value below the float maximum of about 3.4e38 must be narrowed normally and not turned into
  // infinity.
  EXPECT_EQ(rtp::to_single(3.0e38), 3.0e38f);
}

TEST(RtpEncodingParametersTest, RepeatedMemberFailsInTextAndBufferedContent) {
  auto text = wire_json::from_text<RtpEncodingParameters>(R"({"maxBitrate":1,"maxBitrate":1})");
  EXPECT_EQ(outcome(text), "duplicate field `maxBitrate` at line 1 column 28");
  // Inside rtx the repeated key makes the object shape fail as a whole, so the cause is replaced
  // by the general message and "duplicate field" does not appear.
  auto rtx = wire_json::from_text<RtpEncodingParameters>(R"({"rtx":{"ssrc":1,"ssrc":1}})");
  EXPECT_EQ(rtx ? "ok" : rtx.error().message(),
            "data did not match any variant of untagged enum SsrcObj");

  // Buffered mode words the excess differently: the same 14 elements give "expected fewer elements
  // in array" in the table above.
  auto longer = read_value<RtpEncodingParameters>(
      R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
      ReadMode::Buffered);
  EXPECT_EQ(outcome(longer), "invalid length 14, expected 13 elements in sequence");
}

// One bad entry fails the entire list, even after earlier entries have been read, and the error is
// that entry's own text without its index.
TEST(RtpEncodingParametersTest, ListsFailAsAWhole) {
  using List = std::vector<RtpEncodingParameters>;
  EXPECT_EQ(outcome(read_value<List>(R"({})")), "invalid type: map, expected a sequence");
  EXPECT_EQ(outcome(read_value<List>(R"([{}, 1])")),
            "invalid type: integer `1`, expected struct RtpEncodingParameters");
  auto read = read_value<List>(R"([{"rid": "l"}, {"rid": "h"}])");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 2u);
}

// Fixture with every member set, using values that expose writer mistakes: a quote in rid needs
// escaping, 0.1f has no exact binary form, ssrc exceeds 32 bits, and dtx and network_priority hold
// false and level 0, which must still count as set.
RtpEncodingParameters full_encoding() {
  RtpEncodingParameters e;
  e.active = true;
  e.ssrc = 4294967296;
  e.rid = "h\"q";
  e.codec_payload_type = 96;
  e.rtx = SsrcObj{1234};
  e.dtx = false;
  e.scalability_mode = "L1T3";
  e.scale_resolution_down_by = 0.1f;
  e.max_bitrate = 1200000;
  e.max_framerate = 2.0f;
  e.adaptive_ptime = true;
  e.priority = Priority::Medium;
  e.network_priority = Priority::VeryLow;
  return e;
}

TEST(RtpEncodingParametersTest, EngineWriterWidensFloatsAndLeavesUnsetOut) {
  // Unset members are left out, not written as null, so a default encoding is an empty object.
  EXPECT_EQ(value_text(RtpEncodingParameters{}), "{}");
  // The float 0.1f appears with its widened digits, 0.10000000149011612, and the set but zero
  // network priority is present as 0.
  EXPECT_EQ(value_text(full_encoding()),
            R"({"active":true,"adaptivePtime":true,"codecPayloadType":96,"dtx":false,)"
            R"("maxBitrate":1200000,"maxFramerate":2.0,"networkPriority":0,"priority":2,)"
            R"("rid":"h\"q","rtx":{"ssrc":1234},"scalabilityMode":"L1T3",)"
            R"("scaleResolutionDownBy":0.10000000149011612,"ssrc":4294967296})");
  // These members are set, so they must appear; null is their value because JSON has no NaN or
  // infinity.
  RtpEncodingParameters not_finite;
  not_finite.max_framerate = std::numeric_limits<float>::quiet_NaN();
  not_finite.scale_resolution_down_by = std::numeric_limits<float>::infinity();
  EXPECT_EQ(value_text(not_finite), R"({"maxFramerate":null,"scaleResolutionDownBy":null})");
}

// Here codecPayloadType is the one member written when unset, as null. Floats use their shortest
// text, so 0.1f gives 0.1 where the engine writer gives 0.10000000149011612.
TEST(RtpEncodingParametersTest, ShimWriterKeepsDeclaredOrderAndShortestFloats) {
  sys::RtpEncodingParameters small;
  small.active = true;
  small.rid = "h";
  small.max_bitrate = 1200000;
  EXPECT_EQ(wire_json::to_text(small),
            R"({"active":true,"rid":"h","codecPayloadType":null,"maxBitrate":1200000})");
  EXPECT_EQ(wire_json::to_text(sys::RtpEncodingParameters{}), R"({"codecPayloadType":null})");

  auto shim = rtp::convert_form<sys::RtpEncodingParameters>(full_encoding());
  ASSERT_TRUE(shim) << shim.error().to_string();
  EXPECT_EQ(wire_json::to_text(*shim),
            R"({"active":true,"ssrc":4294967296,"rid":"h\"q","codecPayloadType":96,)"
            R"("rtx":{"ssrc":1234},"dtx":false,"scalabilityMode":"L1T3",)"
            R"("scaleResolutionDownBy":0.1,"maxBitrate":1200000,"maxFramerate":2.0,)"
            R"("adaptivePtime":true,"priority":2,"networkPriority":0})");

  // Set out of declared order on purpose: the output must still put scaleResolutionDownBy before
  // maxFramerate.
  sys::RtpEncodingParameters odd;
  odd.max_framerate = 29.97f;
  odd.scale_resolution_down_by = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(wire_json::to_text(std::vector{odd, sys::RtpEncodingParameters{}}),
            R"([{"codecPayloadType":null,"scaleResolutionDownBy":null,"maxFramerate":29.97},)"
            R"({"codecPayloadType":null}])");
}

// A set priority used to make every conversion of its encodings fail: the engine writes the
// level number and the shim form only read the level names.
TEST(RtpEncodingParametersTest, ConversionToShimKeepsEveryMemberIncludingPriorities) {
  const RtpEncodingParameters engine = full_encoding();
  auto shim = rtp::convert_form<sys::RtpEncodingParameters>(engine);
  ASSERT_TRUE(shim) << shim.error().to_string();
  EXPECT_EQ(shim->active, engine.active);
  EXPECT_EQ(shim->ssrc, engine.ssrc);
  EXPECT_EQ(shim->rid, engine.rid);
  EXPECT_EQ(shim->codec_payload_type, engine.codec_payload_type);
  EXPECT_EQ(shim->rtx, engine.rtx);
  EXPECT_EQ(shim->dtx, engine.dtx);
  EXPECT_EQ(shim->scalability_mode, engine.scalability_mode);
  // Exact equality holds although 0.1f is written with widened digits: every float is exactly
  // representable as a double, so narrowing returns the same bits.
  EXPECT_EQ(shim->scale_resolution_down_by, engine.scale_resolution_down_by);
  EXPECT_EQ(shim->max_bitrate, engine.max_bitrate);
  EXPECT_EQ(shim->max_framerate, engine.max_framerate);
  EXPECT_EQ(shim->adaptive_ptime, engine.adaptive_ptime);
  EXPECT_EQ(shim->priority, Priority::Medium);
  EXPECT_EQ(shim->network_priority, Priority::VeryLow);

  // The conversion must not invent values: members unset in the engine form stay unset in the shim
  // form.
  auto unset = rtp::convert_form<sys::RtpEncodingParameters>(RtpEncodingParameters{});
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, sys::RtpEncodingParameters{});
}

// A bitrate cap of 2^31 or more used to wrap negative in the library's signed field.
TEST(RtpEncodingParametersTest, ShimWriterCapsBitrateAtTheLibraryRange) {
  struct Row {
    std::uint32_t bitrate;
    std::string text;
  };
  // The rows sit at the boundary: 2^31 - 1 is kept, while 2^31 and the largest u32 are both
  // written as 2^31 - 1.
  const Row rows[] = {
      {2147483647u, R"({"codecPayloadType":null,"maxBitrate":2147483647})"},
      {2147483648u, R"({"codecPayloadType":null,"maxBitrate":2147483647})"},
      {4294967295u, R"({"codecPayloadType":null,"maxBitrate":2147483647})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bitrate);
    RtpEncodingParameters engine;
    engine.max_bitrate = row.bitrate;
    // The engine text carries the uncapped number, so the limit applies to the shim's output
    // alone.
    EXPECT_EQ(value_text(engine), "{\"maxBitrate\":" + std::to_string(row.bitrate) + "}");
    auto shim = rtp::convert_form<sys::RtpEncodingParameters>(engine);
    ASSERT_TRUE(shim);
    EXPECT_EQ(wire_json::to_text(*shim), row.text);
  }
}

TEST(RtpEncodingParametersTest, EqualityComparesEveryMemberNumerically) {
  // Builds a default encoding with a single change applied, so each comparison turns on one
  // member.
  auto with = [](auto change) {
    RtpEncodingParameters e;
    change(e);
    return e;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Floats compare numerically, so NaN differs from NaN and an encoding holding one is not even
  // equal to a copy of itself.
  EXPECT_NE(with([&](auto& e) { e.max_framerate = nan; }),
            with([&](auto& e) { e.max_framerate = nan; }));
  // The two zeros have different bits but compare equal, which a bytewise comparison would get
  // wrong.
  EXPECT_EQ(with([](auto& e) { e.scale_resolution_down_by = 0.0f; }),
            with([](auto& e) { e.scale_resolution_down_by = -0.0f; }));
  EXPECT_NE(with([](auto& e) { e.active = true; }), RtpEncodingParameters{});
  EXPECT_EQ(full_encoding(), full_encoding());
  std::vector<RtpEncodingParameters> one{full_encoding()};
  // Equal first elements are not enough: lists of different length must differ.
  std::vector<RtpEncodingParameters> two{full_encoding(), full_encoding()};
  EXPECT_NE(one, two);
}

// Debug text uses the C++ member names, not the JSON keys, and shows unset members as None.
// Priorities appear by variant name, not by level number, and 2.0f keeps its decimal point.
TEST(RtpEncodingParametersTest, DebugRenderingNamesEveryMember) {
  RtpEncodingParameters e;
  e.rid = "l";
  e.rtx = SsrcObj{7};
  e.scale_resolution_down_by = 2.0f;
  e.priority = Priority::High;
  EXPECT_EQ(debug_string(std::vector{e}),
            "[RtpEncodingParameters { active: None, ssrc: None, rid: Some(\"l\"), "
            "codec_payload_type: None, rtx: Some(SsrcObj { ssrc: 7 }), dtx: None, "
            "scalability_mode: None, scale_resolution_down_by: Some(2.0), max_bitrate: None, "
            "max_framerate: None, adaptive_ptime: None, priority: Some(High), "
            "network_priority: None }]");
}

}  // namespace
}  // namespace ploxa::mediasoupclient
