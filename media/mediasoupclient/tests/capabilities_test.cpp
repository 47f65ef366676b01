// Codec capabilities, capability sets and their conversions between the forms.
#include <string>

#include <gtest/gtest.h>

#include "ploxa/mediasoupclient/capabilities.h"
#include "ploxa/testing/json_reads.h"

namespace ploxa::mediasoupclient {
namespace {

using wire_json::testing::outcome;
using wire_json::testing::read_value;
using wire_json::testing::value_text;

// A router's capability set as the SFU sends it.
constexpr const char* kRouterCapabilities = R"({
  "codecs": [
    {"kind": "audio", "mimeType": "audio/opus", "preferredPayloadType": 100,
     "clockRate": 48000, "channels": 2, "parameters": {"useinbandfec": 1, "minptime": 10},
     "rtcpFeedback": [{"type": "transport-cc", "parameter": ""}]},
    {"kind": "video", "mimeType": "video/VP8", "preferredPayloadType": 101,
     "clockRate": 90000, "parameters": {},
     "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"}]},
    {"kind": "video", "mimeType": "video/rtx", "preferredPayloadType": 102,
     "clockRate": 90000, "parameters": {"apt": 101}, "rtcpFeedback": []}
  ],
  "headerExtensions": [
    {"kind": "audio", "uri": "urn:ietf:params:rtp-hdrext:sdes:mid", "preferredId": 1,
     "preferredEncrypt": false, "direction": "sendrecv"},
    {"uri": "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "preferredId": 4}
  ],
  "fecMechanisms": []
})";

// Runs each JSON text through the engine form and the sys form and expects the same outcome text
// from both, so a change to one reader that alters its messages shows up here.
TEST(RtpCodecCapabilityTest, ReadsMembersOrFailsWithItsText) {
  struct Row {
    const char* json;
    std::string expected;
  };
  // Shared ending of the array rows that stop too early; 7 is the full member count.
  const std::string too_short = "expected struct RtpCodecCapability with 7 elements";
  // The numbers sit on the edges of their types: 255 fits u8 while 256 and -1 do not, and
  // 4294967296 is one above the u32 maximum. In the array rows, the reported length is the first
  // position that cannot be defaulted. Four entries still say 5, because channels at index 4 may
  // be absent but parameters at index 5 may not. Six entries pass since the feedback at index 6
  // may be absent, and eight are too many.
  const Row rows[] = {
      {R"({"kind":"video","mimeType":"video/VP8","preferredPayloadType":255,"clockRate":1})", "ok"},
      {R"({"kind":"video","mimeType":"v","preferredPayloadType":256,"clockRate":1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"kind":"video","mimeType":"v","preferredPayloadType":-1,"clockRate":1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"kind":"video","mimeType":"v","preferredPayloadType":96.5,"clockRate":1})",
       "invalid type: floating point `96.5`, expected u8"},
      {R"({"kind":"video","mimeType":"v","preferredPayloadType":96,"clockRate":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"video","mimeType":"v","preferredPayloadType":96,"clockRate":1,"channels":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"mimeType":"v","preferredPayloadType":96})", "missing field `kind`"},
      {R"({"kind":"video","preferredPayloadType":96,"clockRate":1})", "missing field `mimeType`"},
      {R"({"kind":"video","mimeType":"v","clockRate":1})", "missing field `preferredPayloadType`"},
      {R"({"kind":"video","mimeType":"v","preferredPayloadType":96})", "missing field `clockRate`"},
      {R"({"kind":null,"mimeType":"v","preferredPayloadType":96,"clockRate":1})",
       "invalid type: unit value, expected string or map"},
      {R"({"kind":"Video","mimeType":"v","preferredPayloadType":96,"clockRate":1})",
       "unknown variant `Video`, expected `audio` or `video`"},
      {R"(["video","v",96,1])", "invalid length 5, " + too_short},
      {R"(["video","v",96,1,null])", "invalid length 5, " + too_short},
      {R"(["video","v",96])", "invalid length 3, " + too_short},
      {R"(["video","v",96,1,null,null])", "ok"},
      {R"(["video","v",96,1,null,null,null,8])",
       "invalid length 8, expected fewer elements in array"},
      {R"("video")", "invalid type: string \"video\", expected struct RtpCodecCapability"},
  };
  for (const auto& row : rows) {
    // Names the JSON in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<RtpCodecCapability>(row.json)), row.expected);
    EXPECT_EQ(outcome(read_value<sys::RtpCodecCapability>(row.json)), row.expected);
  }
}

// Pins where the two forms differ on the same input: absent channels stay unset in the engine form
// but become 1 in the sys form. The nested "unknown" member checks that extra members are skipped.
TEST(RtpCodecCapabilityTest, ChannelsAndFeedbackFollowEachForm) {
  const char* video = R"({"kind":"video","mimeType":"video/VP8","preferredPayloadType":101,)"
                      R"("clockRate":90000,"unknown":{"deep":[1]}})";
  auto engine = read_value<RtpCodecCapability>(video);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->channels, std::nullopt);
  // The engine writer sorts keys by name and leaves unset channels out, but still writes unset
  // parameters as null and absent feedback as an empty list.
  EXPECT_EQ(value_text(*engine),
            R"({"clockRate":90000,"kind":"video","mimeType":"video/VP8","parameters":null,)"
            R"("preferredPayloadType":101,"rtcpFeedback":[]})");

  auto shim = wire_json::from_text<sys::RtpCodecCapability>(video);
  ASSERT_TRUE(shim);
  EXPECT_EQ(shim->channels, 1);
  // The sys writer keeps a fixed member order instead, and shows the channel count of 1 that the
  // reader filled in.
  EXPECT_EQ(wire_json::to_text(*shim),
            R"({"kind":"video","mimeType":"video/VP8","preferredPayloadType":101,)"
            R"("clockRate":90000,"channels":1,"parameters":null,"rtcpFeedback":[]})");

  // An explicit null is not the same as an absent member: channels stays null instead of becoming
  // 1, and rtcpFeedback stays null instead of becoming an empty list. Parameters, absent here, is
  // written as null.
  auto unset = wire_json::from_text<sys::RtpCodecCapability>(
      R"({"kind":"audio","mimeType":"a","preferredPayloadType":1,"clockRate":2,)"
      R"("channels":null,"rtcpFeedback":null})");
  ASSERT_TRUE(unset);
  EXPECT_EQ(wire_json::to_text(*unset),
            R"({"kind":"audio","mimeType":"a","preferredPayloadType":1,"clockRate":2,)"
            R"("channels":null,"parameters":null,"rtcpFeedback":null})");

  // The six entries end with null channels and null parameters. The seventh, the feedback, is
  // absent and reads as an empty list.
  auto array = read_value<RtpCodecCapability>(R"(["video","v",96,1,null,null])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->channels, std::nullopt);
  EXPECT_EQ(array->parameters, std::nullopt);
  EXPECT_EQ(array->rtcp_feedback, std::vector<RtcpFeedback>{});
}

// A set is read completely or not at all; one bad codec fails the whole document.
TEST(RtpCapabilitiesTest, ReadsListsOrFailsAsAWhole) {
  struct Row {
    const char* json;
    std::string expected;
  };
  // Both lists may be absent, in object and in array form, but a null or a map in place of a list
  // is an error. In the long row the first two codecs are valid and the third lacks clockRate, so
  // its error is the result for the whole set.
  const Row rows[] = {
      {R"({})", "ok"},
      {R"([])", "ok"},
      {R"([[], []])", "ok"},
      {R"([[], [], []])", "invalid length 3, expected fewer elements in array"},
      {R"({"codecs": null})", "invalid type: unit value, expected a sequence"},
      {R"({"headerExtensions": {}})", "invalid type: map, expected a sequence"},
      {R"({"codecs": [{"kind":"audio","mimeType":"a","preferredPayloadType":1,"clockRate":1},
                      {"kind":"audio","mimeType":"a","preferredPayloadType":1,"clockRate":1},
                      {"kind":"audio","mimeType":"a","preferredPayloadType":1}]})",
       "missing field `clockRate`"},
      {R"(3)", "invalid type: integer `3`, expected struct RtpCapabilities"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(outcome(read_value<RtpCapabilities>(row.json)), row.expected);
    EXPECT_EQ(outcome(read_value<sys::RtpCapabilities>(row.json)), row.expected);
  }
  // These go through from_text, which adds a position. A duplicate is reported where the second
  // key ends: in this text the closing quote of the second "kind" is character 22.
  EXPECT_EQ(
      outcome(wire_json::from_text<sys::RtpCodecCapability>(R"({"kind":"audio","kind":"audio"})")),
      "duplicate field `kind` at line 1 column 22");
  EXPECT_EQ(outcome(wire_json::from_text<sys::RtpCapabilities>(R"({"codecs":[],"codecs":[]})")),
            "duplicate field `codecs` at line 1 column 21");
  // A missing member is only known once its object closes, so the position is that of the inner
  // closing brace, column 30 of the second line.
  EXPECT_EQ(outcome(wire_json::from_text<sys::RtpCapabilities>(
                "{\n  \"codecs\": [{\"kind\": \"audio\"}]\n}")),
            "missing field `mimeType` at line 2 column 30");
}

// Empty lists are written out, not omitted. Both forms give the same text here because the fixed
// order and the sorted order of these two keys agree.
TEST(RtpCapabilitiesTest, WritersGiveBothListsInEachFormsOrder) {
  EXPECT_EQ(value_text(RtpCapabilities{}), R"({"codecs":[],"headerExtensions":[]})");
  EXPECT_EQ(wire_json::to_text(sys::RtpCapabilities{}), R"({"codecs":[],"headerExtensions":[]})");
}

// Converts a set read in the engine form to the sys form, which fills in a channel count of 1
// where none was given.
TEST(RtpCapabilitiesTest, RouterSetConvertsToShimWithOneChannelWhereUnset) {
  auto router = read_value<RtpCapabilities>(kRouterCapabilities);
  ASSERT_TRUE(router) << router.error().to_string();
  ASSERT_EQ(router->codecs.size(), 3u);
  // The VP8 entry has no channels, which the engine reader must keep as unset; otherwise the 1
  // expected below would not come from the conversion.
  EXPECT_EQ(router->codecs[1].channels, std::nullopt);

  auto shim = try_from(*router);
  ASSERT_TRUE(shim) << shim.error().text();
  // Opus keeps its 2 channels, while VP8 and rtx get 1. The opus parameters come out sorted by
  // key, unlike in the input, and fecMechanisms is gone. The second header extension shows the
  // defaults: kind and direction become null and preferredEncrypt becomes false.
  EXPECT_EQ(
      wire_json::to_text(*shim),
      R"({"codecs":[)"
      R"({"kind":"audio","mimeType":"audio/opus","preferredPayloadType":100,"clockRate":48000,)"
      R"("channels":2,"parameters":{"minptime":10,"useinbandfec":1},)"
      R"("rtcpFeedback":[{"type":"transport-cc","parameter":""}]},)"
      R"({"kind":"video","mimeType":"video/VP8","preferredPayloadType":101,"clockRate":90000,)"
      R"("channels":1,"parameters":{},)"
      R"("rtcpFeedback":[{"type":"nack","parameter":""},{"type":"nack","parameter":"pli"}]},)"
      R"({"kind":"video","mimeType":"video/rtx","preferredPayloadType":102,"clockRate":90000,)"
      R"("channels":1,"parameters":{"apt":101},"rtcpFeedback":[]}],)"
      R"("headerExtensions":[)"
      R"({"kind":"audio","uri":"urn:ietf:params:rtp-hdrext:sdes:mid","preferredId":1,)"
      R"("preferredEncrypt":false,"direction":"sendrecv"},)"
      R"({"kind":null,"uri":"http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",)"
      R"("preferredId":4,"preferredEncrypt":false,"direction":null}]})");
}

// Starts from the sys form, unlike the test above, and goes to the engine form and back twice to
// show that nothing is lost after the first read.
TEST(RtpCapabilitiesTest, DeviceSetRoundTripsThroughBothForms) {
  // The device's set as the library returns it: text, "channels" absent on video codecs.
  auto device = wire_json::from_text<sys::RtpCapabilities>(kRouterCapabilities);
  ASSERT_TRUE(device) << device.error().to_string();
  auto engine = try_from(*device);
  ASSERT_TRUE(engine) << engine.error().text();
  // The 1 was filled in when the text was read, so by now the engine form sees a real count and
  // not an unset one.
  EXPECT_EQ(engine->codecs[1].channels, 1);

  auto shim_again = try_from(*engine);
  ASSERT_TRUE(shim_again);
  // Checked in both directions: the sys set must equal the one first read, and the engine set must
  // equal the first conversion.
  EXPECT_EQ(*shim_again, *device);
  auto engine_again = try_from(*shim_again);
  ASSERT_TRUE(engine_again);
  EXPECT_EQ(*engine_again, *engine);

  // An unset count stays unset on the way back, and the engine writer leaves it out.
  sys::RtpCodecCapability unset;
  unset.mime_type = "video/H264";
  unset.channels = std::nullopt;
  // One codec and no header extensions. Built directly, because reading JSON without channels
  // would give 1 instead of an unset count.
  auto back = try_from(sys::RtpCapabilities{{unset}, {}});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->codecs[0].channels, std::nullopt);
  // Searches for the key itself, so a writer that emitted "channels":null would fail too.
  EXPECT_EQ(value_text(back->codecs[0]).find("channels"), std::string::npos);

  // An empty set must convert to an empty set, not to an error.
  auto empty = try_from(RtpCapabilities{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, sys::RtpCapabilities{});
}

// The input leaves members out on purpose: absent feedback shows as Some([]), while the absent
// kind and direction of the header extension show as None. The parameters hold each JSON value
// type so that nested rendering is covered as well.
TEST(RtpCapabilitiesTest, DebugRenderingListsEveryMember) {
  auto router = read_value<RtpCapabilities>(R"({"codecs": [{"kind": "audio",
      "mimeType": "audio/opus", "preferredPayloadType": 100, "clockRate": 48000,
      "channels": 2, "parameters": {"x": [1, 0.5, null, true, "s"]}}],
      "headerExtensions": [{"uri": "u", "preferredId": 1}]})");
  ASSERT_TRUE(router);
  EXPECT_EQ(debug_string(*router),
            R"(RtpCapabilities { codecs: [RtpCodecCapability { kind: Audio, )"
            R"(mime_type: "audio/opus", preferred_payload_type: 100, clock_rate: 48000, )"
            R"(channels: Some(2), parameters: Some(Object {"x": Array [Number(1), )"
            R"(Number(0.5), Null, Bool(true), String("s")]}), rtcp_feedback: Some([]) }], )"
            R"(header_extensions: [RtpHeaderExtension { kind: None, uri: "u", preferred_id: 1, )"
            R"(preferred_encrypt: false, direction: None }] })");
}

// Builds both errors by hand and checks that the cause's message is appended to the fixed text.
TEST(RtpCapabilitiesTest, ConversionErrorsCarryTheJsonError) {
  // Every record the writers can produce reads back, so the failure texts are pinned here.
  wire_json::Error cause = wire_json::Error::data("missing field `kind`");
  // An error made with Error::data has no position, so the text ends with the message alone.
  MediaSoupClientError towards(
      MediaSoupClientError::Kind::RtpParametersCapabilitiesSerializationFailed, cause);
  EXPECT_EQ(towards.text(), "Failed to serialize RTP Capabilities: missing field `kind`");
  MediaSoupClientError back(
      MediaSoupClientError::Kind::RtpParametersCapabilitiesDeserializationFailed,
      wire_json::Error(wire_json::ErrorCategory::Data, "x", 1, 5));
  EXPECT_EQ(back.text(), "Failed to deserialize RTP Capabilities: x at line 1 column 5");
  // The cause must also stay reachable as a typed JsonError, so that callers can read the column
  // as a number without parsing the text.
  ASSERT_TRUE(back.cause());
  const auto* json = back.cause()->get_if<JsonError>();
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json->error.column(), 5u);
}

}  // namespace
}  // namespace ploxa::mediasoupclient
