// Codec and header-extension parameters of RTP parameters.
#include <string>

#include <gtest/gtest.h>

#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/testing/json_reads.h"

namespace ploxa::mediasoupclient {
namespace {

using wire_json::testing::outcome;
using wire_json::testing::read_value;
using wire_json::testing::value_text;

// Row shared by the codec and header-extension tables: the JSON to read, and either "ok" or the
// exact error text.
struct CodecRow {
  const char* json;
  std::string expected;
};

// Runs one table against both the engine and the shim form, since the two must accept the same
// input and fail with the same words. The payload type and clock rate are checked only for the u32
// range, so 4294967295 passes and 4294967296 fails, while channels stops at 255.
TEST(RtpCodecParametersTest, ReadsMembersOrFailsWithItsText) {
  // The array rows fix the positional order: mimeType, payloadType, clockRate, channels,
  // parameters, rtcpFeedback. The length in an error is the index of the first absent element that
  // has no default. With three elements channels is defaulted and parameters at index 4 is the
  // first to fail, hence "invalid length 4"; with two, clockRate at index 2 fails. Five elements
  // pass because rtcpFeedback has a default.
  const CodecRow rows[] = {
      {R"({"mimeType": "audio/opus", "payloadType": 0, "clockRate": 4294967295})", "ok"},
      {R"({"mimeType": "a", "payloadType": 4294967295, "clockRate": 1, "channels": 255})", "ok"},
      {R"({"mimeType": "a", "payloadType": 1, "clockRate": 1, "channels": 256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"mimeType": "a", "payloadType": -1, "clockRate": 1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"mimeType": "a", "payloadType": 4294967296, "clockRate": 1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"mimeType": "a", "payloadType": 1e2, "clockRate": 1})",
       "invalid type: floating point `100.0`, expected u32"},
      {R"({"mimeType": "a", "payloadType": "96", "clockRate": 1})",
       "invalid type: string \"96\", expected u32"},
      {R"({"mimeType": "a", "payloadType": 1, "clockRate": 1, "rtcpFeedback": {}})",
       "invalid type: map, expected a sequence"},
      {R"({"mimeType": "a", "payloadType": 1, "clockRate": 1, "rtcpFeedback": [{"type": "x"}]})",
       "missing field `parameter`"},
      {R"({"MimeType": "a", "payloadType": 1, "clockRate": 1})", "missing field `mimeType`"},
      {R"({"clockRate": 1})", "missing field `mimeType`"},
      {R"({"mimeType": "a", "clockRate": 1})", "missing field `payloadType`"},
      {R"({"mimeType": "a", "payloadType": 1})", "missing field `clockRate`"},
      {R"({"mimeType": null, "payloadType": 1, "clockRate": 1})",
       "invalid type: unit value, expected a string"},
      {R"(["a", 1, 2, null, null])", "ok"},
      {R"(["a", 1, 2, null])",
       "invalid length 4, expected struct RtpCodecParameters with 6 elements"},
      {R"(["a", 1, 2])", "invalid length 4, expected struct RtpCodecParameters with 6 elements"},
      {R"(["a", 1])", "invalid length 2, expected struct RtpCodecParameters with 6 elements"},
      {R"(["a", 1, 2, null, null, null, 7])", "invalid length 7, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct RtpCodecParameters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<RtpCodecParameters>(row.json)), row.expected);
    EXPECT_EQ(outcome(read_value<sys::RtpCodecParameters>(row.json)), row.expected);
  }
  // Column 26 is the closing quote of the second key: the repeat is reported as soon as the key is
  // read, before its value or the later members.
  EXPECT_EQ(outcome(wire_json::from_text<RtpCodecParameters>(
                R"({"mimeType":"a","mimeType":"a","payloadType":1,"clockRate":1})")),
            "duplicate field `mimeType` at line 1 column 26");
}

// The engine form leaves a missing channel count unset, while the shim form fills in 1.
TEST(RtpCodecParametersTest, MissingChannelsDifferBetweenTheForms) {
  const char* minimal = R"({"mimeType": "video/VP8", "payloadType": 101, "clockRate": 90000})";
  auto engine = read_value<RtpCodecParameters>(minimal);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->channels, std::nullopt);
  EXPECT_EQ(engine->parameters, std::nullopt);
  EXPECT_EQ(engine->rtcpFeedback, std::vector<RtcpFeedback>{});
  // value_text lists keys alphabetically, whereas to_text below keeps the declared order, so the
  // two expectations differ in layout as well as in content.
  EXPECT_EQ(value_text(*engine),
            R"({"channels":null,"clockRate":90000,"mimeType":"video/VP8","parameters":null,)"
            R"("payloadType":101,"rtcpFeedback":[]})");

  // The default of 1 belongs to a missing key only; an explicit null does not trigger it, which is
  // what the conversion below depends on.
  auto shim = read_value<sys::RtpCodecParameters>(minimal);
  ASSERT_TRUE(shim);
  EXPECT_EQ(wire_json::to_text(*shim),
            R"({"mimeType":"video/VP8","payloadType":101,"clockRate":90000,"channels":1,)"
            R"("parameters":null,"rtcpFeedback":[]})");

  // Converted, an unset count stays unset: the engine writer always writes the member.
  auto converted = rtp::convert_form<sys::RtpCodecParameters>(*engine);
  ASSERT_TRUE(converted);
  EXPECT_EQ(wire_json::to_text(*converted),
            R"({"mimeType":"video/VP8","payloadType":101,"clockRate":90000,"channels":null,)"
            R"("parameters":null,"rtcpFeedback":[]})");
}

// Covers the shim form's difference between a key that is null and one that is absent: null is
// kept and written back as null, while an absent channels becomes 1 and an absent rtcpFeedback
// becomes an empty list.
TEST(RtpCodecParametersTest, NullAndMissingStayApart) {
  struct Case {
    const char* json;
    std::string shim_text;
  };
  // The second row also shows that the unknown key "x" is dropped. The third shows that parameters
  // may be any JSON value, here a string. The last shows that keys inside parameters come out
  // sorted, z, a, m turning into a, m, z, although the record's own members keep their declared
  // order.
  const Case rows[] = {
      {R"({"mimeType":"a","payloadType":1,"clockRate":2,"channels":null,"rtcpFeedback":null})",
       R"({"mimeType":"a","payloadType":1,"clockRate":2,"channels":null,"parameters":null,)"
       R"("rtcpFeedback":null})"},
      {R"({"mimeType":"a","payloadType":1,"clockRate":2,"parameters":null,"x":{"y":1}})",
       R"({"mimeType":"a","payloadType":1,"clockRate":2,"channels":1,"parameters":null,)"
       R"("rtcpFeedback":[]})"},
      {R"({"mimeType":"a","payloadType":1,"clockRate":2,"parameters":"text",)"
       R"("rtcpFeedback":[{"type":"nack","parameter":""}]})",
       R"({"mimeType":"a","payloadType":1,"clockRate":2,"channels":1,"parameters":"text",)"
       R"("rtcpFeedback":[{"type":"nack","parameter":""}]})"},
      {R"({"mimeType":"a","payloadType":1,"clockRate":2,)"
       R"("parameters":{"z":1,"a":{"y":-2,"b":0.5},"m":1,"m":2}})",
       R"({"mimeType":"a","payloadType":1,"clockRate":2,"channels":1,)"
       R"("parameters":{"a":{"b":0.5,"y":-2},"m":2,"z":1},"rtcpFeedback":[]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    // From text: a key repeated inside "parameters" keeps its last value.
    auto shim = wire_json::from_text<sys::RtpCodecParameters>(row.json);
    // The reader's error is printed on failure, since the trace alone shows only the input.
    ASSERT_TRUE(shim) << shim.error().to_string();
    EXPECT_EQ(wire_json::to_text(*shim), row.shim_text);
  }
}

// The parameters key is required even though its value may be null, while encrypt may be left out.
// In array form, two elements fail with "invalid length 3" rather than 2, because the absent
// encrypt at index 2 is defaulted and parameters at index 3 is the first one truly missing.
TEST(RtpHeaderExtensionParametersTest, ReadsMembersOrFailsWithItsText) {
  const CodecRow rows[] = {
      {R"({"uri": "urn:x", "id": 4294967295, "parameters": null})", "ok"},
      {R"({"uri": "urn:x", "id": 1})", "missing field `parameters`"},
      {R"({"id": 1, "parameters": {}})", "missing field `uri`"},
      {R"({"uri": "urn:x", "parameters": {}})", "missing field `id`"},
      {R"({"uri": "urn:x", "id": -1, "parameters": {}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"uri": "urn:x", "id": 1, "encrypt": 1, "parameters": {}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["urn:x", 1, true, {}])", "ok"},
      {R"(["urn:x", 1, true])",
       "invalid length 3, expected struct RtpHeaderExtensionParameters with 4 elements"},
      {R"(["urn:x", 1])",
       "invalid length 3, expected struct RtpHeaderExtensionParameters with 4 elements"},
      {R"(["urn:x"])",
       "invalid length 1, expected struct RtpHeaderExtensionParameters with 4 elements"},
      {R"(["urn:x", 1, true, {}, 5])", "invalid length 5, expected fewer elements in array"},
      {R"("urn:x")",
       "invalid type: string \"urn:x\", expected struct RtpHeaderExtensionParameters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<RtpHeaderExtensionParameters>(row.json)), row.expected);
  }
  // The input lacks uri, id and parameters too, yet the repeated key is what gets reported,
  // because missing members can only be known once the object ends.
  EXPECT_EQ(outcome(wire_json::from_text<RtpHeaderExtensionParameters>(
                R"({"encrypt":true,"encrypt":true})")),
            "duplicate field `encrypt` at line 1 column 25");
}

// The encrypt flag has three outcomes: absent reads as false, null stays null and a boolean is
// kept. The second and third rows also show sorted keys inside parameters, and members given in
// another order being written in the declared one.
TEST(RtpHeaderExtensionParametersTest, EncryptAndParametersKeepTheirStates) {
  struct Case {
    const char* json;
    std::string text;
  };
  const Case rows[] = {
      {R"({"uri": "u", "id": 1, "parameters": null})",
       R"({"uri":"u","id":1,"encrypt":false,"parameters":null})"},
      {R"({"uri": "u", "id": 1, "encrypt": null, "parameters": {"b": 1, "a": [2]}})",
       R"({"uri":"u","id":1,"encrypt":null,"parameters":{"a":[2],"b":1}})"},
      {R"({"id": 7, "encrypt": true, "uri": "u", "parameters": 3})",
       R"({"uri":"u","id":7,"encrypt":true,"parameters":3})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto read = read_value<RtpHeaderExtensionParameters>(row.json);
    ASSERT_TRUE(read);
    EXPECT_EQ(wire_json::to_text(*read), row.text);
  }
  // Built directly, without the reader, an unset encrypt is written as null and not as the false
  // that a missing key would read as.
  RtpHeaderExtensionParameters extension{"u", 1, std::nullopt, nullptr};
  EXPECT_EQ(value_text(extension), R"({"encrypt":null,"id":1,"parameters":null,"uri":"u"})");
}

}  // namespace
}  // namespace ploxa::mediasoupclient
