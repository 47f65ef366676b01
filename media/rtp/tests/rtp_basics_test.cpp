// Media kinds, directions, priorities, layers, RTCP feedback and header-extension capabilities.
#include <string>

#include <gtest/gtest.h>

#include "ploxa/rtp/layer.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/testing/json_reads.h"

namespace ploxa::mediasoupclient {
namespace {

using wire_json::testing::outcome;
using wire_json::testing::read_value;
using wire_json::testing::value_text;

// Row shared by the read tables below, one JSON input with its expected outcome.
struct BasicsRow {
  const char* json;
  std::string expected;  // "ok" or the error text
};

// Reads each row in [begin, end) as T and compares the outcome. The checks are EXPECT, so one bad
// row does not hide the later ones, and the trace shows which input failed.
template <class T>
void expect_rows(const BasicsRow* begin, const BasicsRow* end) {
  for (const BasicsRow* row = begin; row != end; ++row) {
    SCOPED_TRACE(row->json);
    EXPECT_EQ(outcome(read_value<T>(row->json)), row->expected);
  }
}

// An enum value may be written as a string or as an object with exactly one key whose value is
// null. Names match exactly: a capital letter or a leading space makes an unknown variant. An
// empty object and one with two keys fail with the same text, while a non-null value such as {}
// fails as "expected unit".
TEST(MediaKindTest, ReadsStringsAndSingleKeyObjects) {
  const BasicsRow rows[] = {
      {R"("audio")", "ok"},
      {R"({"video": null})", "ok"},
      {R"("Audio")", "unknown variant `Audio`, expected `audio` or `video`"},
      {R"("AUDIO")", "unknown variant `AUDIO`, expected `audio` or `video`"},
      {R"(" audio")", "unknown variant ` audio`, expected `audio` or `video`"},
      {R"({"audio": {}})", "invalid type: map, expected unit"},
      {R"({"audio": null, "video": null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(0)", "invalid type: integer `0`, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"(null)", "invalid type: unit value, expected string or map"},
      {R"(["audio"])", "invalid type: sequence, expected string or map"},
  };
  expect_rows<MediaKind>(std::begin(rows), std::end(rows));
  // The object form must give the same value as the plain string, not merely read without error.
  EXPECT_EQ(*read_value<MediaKind>(R"({"video": null})"), MediaKind::Video);
  EXPECT_EQ(value_text(MediaKind::Video), R"("video")");
  EXPECT_EQ(debug_string(MediaKind::Video), "Video");
  EXPECT_EQ(sys::display(MediaKind::Video), "video");
}

// The name "inactive" must be refused, with a message that lists the three accepted names.
TEST(DirectionTest, HasNoInactiveVariant) {
  const BasicsRow rows[] = {
      {R"("sendrecv")", "ok"},
      {R"("recvonly")", "ok"},
      {R"("inactive")",
       "unknown variant `inactive`, expected one of `sendrecv`, `sendonly`, `recvonly`"},
  };
  expect_rows<Direction>(std::begin(rows), std::end(rows));
  EXPECT_EQ(value_text(Direction::SendOnly), R"("sendonly")");
  EXPECT_EQ(debug_string(Direction::SendOnly), "SendOnly");
}

// Each input goes through both priority readers, and no row is accepted by both: numbers suit only
// the level form and names only the name form.
TEST(PriorityTest, EngineFormIsTheLevelNumberAndShimNameIsHyphenated) {
  struct Form {
    const char* json;
    std::string as_number;
    std::string as_name;
  };
  const std::string names = "expected one of `very-low`, `low`, `medium`, `high`";
  // The number 4 fails the level form for its range but the name form for its type. The misspelt
  // rows show that only the hyphenated "very-low" is known, not the joined, underscored or
  // camel-case spellings.
  const Form rows[] = {
      {R"(0)", "ok", "invalid type: integer `0`, expected string or map"},
      {R"(3)", "ok", "invalid type: integer `3`, expected string or map"},
      {R"(4)", "invalid value: 4, expected one of: 0, 1, 2, 3",
       "invalid type: integer `4`, expected string or map"},
      {R"("very-low")", "invalid type: string \"very-low\", expected u8", "ok"},
      {R"({"high": null})", "invalid type: map, expected u8", "ok"},
      {R"("verylow")", "invalid type: string \"verylow\", expected u8",
       "unknown variant `verylow`, " + names},
      {R"("very_low")", "invalid type: string \"very_low\", expected u8",
       "unknown variant `very_low`, " + names},
      {R"("veryLow")", "invalid type: string \"veryLow\", expected u8",
       "unknown variant `veryLow`, " + names},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    auto node = wire_json::from_json(nlohmann::json::parse(row.json));
    ASSERT_TRUE(node);
    // One cursor serves both readers in turn, so reading by number must leave it usable for
    // reading by name.
    wire_json::Cursor cursor(*node, wire_json::ReadMode::Value);
    // A scratch target: the rows check only the outcomes, not the value left here.
    Priority level{};
    wire_json::Status by_number = rtp::PriorityNumber::read(cursor, level);
    EXPECT_EQ(by_number ? "ok" : by_number.error().to_string(), row.as_number);
    wire_json::Status by_name = rtp::PriorityName::read(cursor, level);
    EXPECT_EQ(by_name ? "ok" : by_name.error().to_string(), row.as_name);
  }
  // The writers are checked at opposite ends of the enum, High as 3 and VeryLow as its name, which
  // pins both the numbering and the order of the names.
  nlohmann::json number;
  rtp::PriorityNumber::write(Priority::High, number);
  EXPECT_EQ(number.dump(), "3");
  nlohmann::json name;
  rtp::PriorityName::write(Priority::VeryLow, name);
  EXPECT_EQ(name.dump(), R"("very-low")");
  EXPECT_EQ(debug_string(Priority::VeryLow), "VeryLow");
}

// Both members are required, and an empty parameter string counts as present. With neither given,
// the missing type is reported first, following the declared order and not the input's. An unknown
// key such as "id" is ignored, but an extra array element is an error.
TEST(RtcpFeedbackTest, ReadsBothMembersOrFailsWithItsText) {
  const BasicsRow rows[] = {
      {R"({"type": "transport-cc", "parameter": ""})", "ok"},
      {R"({"type": "nack", "parameter": "pli", "id": 5})", "ok"},
      {R"(["nack", "pli"])", "ok"},
      {R"({"type": "transport-cc"})", "missing field `parameter`"},
      {R"({"parameter": "pli"})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"({"type": null, "parameter": ""})", "invalid type: unit value, expected a string"},
      {R"({"type": 1, "parameter": ""})", "invalid type: integer `1`, expected a string"},
      {R"(["nack"])", "invalid length 1, expected struct RtcpFeedback with 2 elements"},
      {R"([])", "invalid length 0, expected struct RtcpFeedback with 2 elements"},
      {R"(["nack", "pli", "x"])", "invalid length 3, expected fewer elements in array"},
      {R"("nack")", "invalid type: string \"nack\", expected struct RtcpFeedback"},
  };
  expect_rows<RtcpFeedback>(std::begin(rows), std::end(rows));

  // The input has its keys reversed and an extra "id". Writing drops the extra key and orders the
  // rest, by declaration in to_text and alphabetically in value_text.
  auto read = read_value<RtcpFeedback>(R"({"parameter": "", "type": "transport-cc", "id": 1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(wire_json::to_text(*read), R"({"type":"transport-cc","parameter":""})");
  EXPECT_EQ(value_text(*read), R"({"parameter":"","type":"transport-cc"})");
  EXPECT_EQ(debug_string(*read), R"(RtcpFeedback { _type: "transport-cc", parameter: "" })");
  // Column 18 is where the second "type" key ends; the absent parameter is not reported because
  // the repeat stops the read first.
  EXPECT_EQ(outcome(wire_json::from_text<RtcpFeedback>(R"({"type":"a","type":"b"})")),
            "duplicate field `type` at line 1 column 18");
}

// Only uri and preferredId are required. Null is allowed for kind and direction, which then stay
// unset, but not for preferredEncrypt, which has a default only when it is absent.
TEST(RtpHeaderExtensionTest, ReadsMembersOrFailsWithItsText) {
  // In array form the order is kind, uri, preferredId, preferredEncrypt, direction. Three elements
  // fail with "invalid length 4": the absent preferredEncrypt at index 3 is defaulted, and
  // direction at index 4 is the first without a default. Two elements stop at preferredId, index
  // 2.
  const BasicsRow rows[] = {
      {R"({"uri": "urn:x", "preferredId": 1})", "ok"},
      {R"({"uri": "urn:x", "preferredId": 4294967295, "kind": null, "direction": null})", "ok"},
      {R"({"uri": "urn:x", "preferredId": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"uri": "urn:x", "preferredId": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"uri": "urn:x", "preferredId": 1.0})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"uri": "urn:x", "preferredId": "1"})", "invalid type: string \"1\", expected u32"},
      {R"({"uri": "urn:x", "preferredId": 1, "preferredEncrypt": null})",
       "invalid type: unit value, expected a boolean"},
      {R"({"uri": "urn:x", "preferredId": 1, "kind": ""})",
       "unknown variant ``, expected `audio` or `video`"},
      {R"({"uri": "urn:x", "preferredId": 1, "direction": "inactive"})",
       "unknown variant `inactive`, expected one of `sendrecv`, `sendonly`, `recvonly`"},
      {R"({"kind": "audio"})", "missing field `uri`"},
      {R"({"uri": "urn:x"})", "missing field `preferredId`"},
      {R"({"uri": null, "preferredId": 1})", "invalid type: unit value, expected a string"},
      {R"([null, "urn:x", 1, false, null])", "ok"},
      {R"([null, "urn:x", 1, false])",
       "invalid length 4, expected struct RtpHeaderExtension with 5 elements"},
      {R"([null, "urn:x", 1])",
       "invalid length 4, expected struct RtpHeaderExtension with 5 elements"},
      {R"([null, "urn:x"])",
       "invalid length 2, expected struct RtpHeaderExtension with 5 elements"},
      {R"([null, "urn:x", 1, false, null, 6])",
       "invalid length 6, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct RtpHeaderExtension"},
  };
  expect_rows<RtpHeaderExtension>(std::begin(rows), std::end(rows));
  EXPECT_EQ(
      outcome(wire_json::from_text<RtpHeaderExtension>(R"({"uri":"a","uri":"a","preferredId":1})")),
      "duplicate field `uri` at line 1 column 16");
}

// Unlike the engine form of the encoding parameters, unset members are written here as null, so
// every key is present in both key orders.
TEST(RtpHeaderExtensionTest, WritersGiveEveryMemberAndTheFormsRoundTrip) {
  auto read = read_value<RtpHeaderExtension>(R"({"uri": "urn:x", "preferredId": 3})");
  ASSERT_TRUE(read);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*read, (RtpHeaderExtension{std::nullopt, "urn:x", 3, false, std::nullopt}));
  EXPECT_EQ(wire_json::to_text(*read),
            R"({"kind":null,"uri":"urn:x","preferredId":3,"preferredEncrypt":false,)"
            R"("direction":null})");
  EXPECT_EQ(value_text(*read),
            R"({"direction":null,"kind":null,"preferredEncrypt":false,"preferredId":3,)"
            R"("uri":"urn:x"})");

  // Every optional member is set and the flag is true, so a member lost in writing or reading
  // would make the comparison fail.
  const RtpHeaderExtension full{MediaKind::Video, "urn:3gpp:video-orientation", 4, true,
                                Direction::RecvOnly};
  auto back = read_value<RtpHeaderExtension>(wire_json::to_text(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  EXPECT_EQ(debug_string(full),
            R"(RtpHeaderExtension { kind: Some(Video), uri: "urn:3gpp:video-orientation", )"
            R"(preferred_id: 4, preferred_encrypt: true, direction: Some(RecvOnly) })");
}

// The second entry lacks preferredId and the third lacks uri. Only the second is reported, since
// reading stops at the first failure.
TEST(RtpHeaderExtensionTest, ListFailsAsAWholeOnItsFirstBadEntry) {
  auto read = read_value<std::vector<RtpHeaderExtension>>(
      R"([{"uri": "a", "preferredId": 1}, {"uri": "b"}, {"preferredId": 2}])");
  EXPECT_EQ(outcome(read), "missing field `preferredId`");
  EXPECT_EQ(outcome(read_value<std::vector<RtcpFeedback>>(R"("x")")),
            "invalid type: string \"x\", expected a sequence");
}

// The index is shown inside the type's name, so a layer cannot be mistaken for a bare number in
// debug text.
TEST(LayerTest, DebugShowsTheIndex) {
  EXPECT_EQ(debug_string(Layer(2)), "Layer(2)");
}

}  // namespace
}  // namespace ploxa::mediasoupclient
