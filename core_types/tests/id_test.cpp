/*
 * Pins down how ids and media tags are read from text and JSON, with the exact error wording, and
 * how they are written back. Most tests loop over a table and use SCOPED_TRACE, so a failure shows
 * the row it came from. In the JSON tables, error_of turns a result into text, with `<ok>`
 * standing for success.
 */
#include <set>

#include <gtest/gtest.h>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/media_tag_json.h"
#include "test_util.h"

namespace ploxa::core_types {
namespace {

using testing::error_of;
using testing::read_value;

constexpr std::string_view kCanonical = "67e55044-10b1-11ef-8b2c-0242ac120002";  // version 1

// Folds success and failure into one string so that a table can compare either with a single
// check. The "error: " prefix keeps a message from passing for an id.
std::string parse_text(std::string_view text) {
  auto parsed = PeerId::from_str(text);
  if (!parsed) return "error: " + parsed.error().message;
  return parsed->to_string();
}

// Whatever the form or letter case of the input, to_string gives lower case with hyphens. The
// sample id is version 1, which shows that parsing isn't limited to the version 4 ids that
// new_random makes.
TEST(PeerIdTest, ParsesTheFourTextFormsOfAnyVersion) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"hyphenated lower", std::string(kCanonical)},
      {"hyphenated upper", "67E55044-10B1-11EF-8B2C-0242AC120002"},
      {"simple upper", "67E5504410B111EF8B2C0242AC120002"},
      {"braced", "{67e55044-10b1-11ef-8b2c-0242ac120002}"},
      {"urn", "urn:uuid:67e55044-10b1-11ef-8b2c-0242ac120002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_text(c.text), kCanonical);
  }
  EXPECT_EQ(parse_text("00000000-0000-0000-0000-000000000000"),
            "00000000-0000-0000-0000-000000000000");
}

// Groups are numbered from 0, so "10b111" is group 1, but characters from 1, so the `x` in
// "67e5504x" is at 8. Opening braces count too, which puts the `g` at 37. The two-byte character
// in the last row is reported whole, not as a stray byte. The "urn:uuid:" prefix is matched in
// lower case only.
TEST(PeerIdTest, NamesTheFaultOfABadText) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b111ef8b2c0242ac12000",
       "invalid length: expected length 32 for simple format, found 31"},
      {"67e55044-10b1-11ef", "invalid group count: expected 5, found 3"},
      {"67e55044-10b111-ef-8b2c-0242ac120002",
       "invalid group length in group 1: expected 4, found 6"},
      {"67e55044-10b1-11ef-8b2c-0242ac12000",
       "invalid group length in group 4: expected 12, found 11"},
      {"67e5504x-10b1-11ef-8b2c-0242ac120002", "invalid character: found `x` at 8"},
      {"URN:UUID:67e55044-10b1-11ef-8b2c-0242ac120002", "invalid character: found `U` at 1"},
      {"{67e55044-10b1-11ef-8b2c-0242ac12000g}", "invalid character: found `g` at 37"},
      {"67e55044-10b1-11ef-8b2c-0242ac12000\xC3\xA9", "invalid character: found `\xC3\xA9` at 36"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_text(c.text), "error: " + c.error);
  }
}

TEST(PeerIdTest, NewIdsAreRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string text = PeerId::new_random().to_string();
    // This is an ASSERT because the checks below index into the text.
    ASSERT_EQ(text.size(), 36u);
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth group,
    // where the standard variant bits 10xx leave only 8, 9, a or b.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    seen.insert(text);
  }
  // A repeated id would make the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 64u);
}

// A value of another JSON kind is named in a type error, while a malformed string gets the
// parser's own message behind "UUID parsing failed: ".
TEST(PeerIdTest, JsonReaderTakesOnlyUuidStrings) {
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {"\"67E5504410B111EF8B2C0242AC120002\"", "<ok>"},
      {"5", "invalid type: integer `5`, expected a formatted UUID string"},
      {"true", "invalid type: boolean `true`, expected a formatted UUID string"},
      {"null", "invalid type: unit value, expected a formatted UUID string"},
      {"[]", "invalid type: sequence, expected a formatted UUID string"},
      {"{}", "invalid type: map, expected a formatted UUID string"},
      {"\"abc\"",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto id = read_value<PeerId>(c.json);
    EXPECT_EQ(error_of(id), c.error);
    // Only a row that was read has an id to write; it comes back in canonical form although the
    // input was upper case without hyphens.
    if (id) {
      EXPECT_EQ(wire_json::to_value(*id), kCanonical);
    }
  }
  EXPECT_TRUE(PeerId::from_str(kCanonical).ok());
  EXPECT_EQ(PeerId::from_str(kCanonical)->debug_string(),
            "PeerId(67e55044-10b1-11ef-8b2c-0242ac120002)");
}

// A number becomes its decimal text. Text ids needn't be numeric, but an empty one is refused.
TEST(CallIdTest, NumbersAndTexts) {
  EXPECT_EQ(CallId(0).as_str(), "0");
  EXPECT_EQ(CallId(41).as_str(), "41");
  EXPECT_FALSE(CallId::from_str("").has_value());
  EXPECT_EQ(CallId::from_str("call-7")->as_str(), "call-7");
}

// The extra `other` member is ignored on reading and is gone from the output. For this type,
// as_user_facing gives the same JSON as the wire form.
TEST(MeetingSessionTest, ReadsAnyCaseAndWritesLowerCase) {
  const auto session = read_value<MeetingSessionData>(
      R"({"id": "67E55044-10B1-11EF-8B2C-0242AC120002", "other": [1]})");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(wire_json::to_value(*session), nlohmann::json({{"id", kCanonical}}));
  EXPECT_EQ(error_of(read_value<MeetingSessionData>(R"({"id": 5})")),
            "invalid type: integer `5`, expected a formatted UUID string");
  EXPECT_EQ(as_user_facing(*session), nlohmann::json({{"id", kCanonical}}));
}

// Since the type is untagged, other kinds share one message that doesn't say what was found. An
// empty string is a valid tag. Failing rows leave `display` null, which is fine because it is used
// only when a tag was read.
TEST(MediaTagTest, ReadsNullAndStringsOnly) {
  const struct {
    const char* json;
    std::string error;
    const char* display;
  } cases[] = {
      {"null", "<ok>", "null"},
      {"\"cam-video\"", "<ok>", "cam-video"},
      {"\"\"", "<ok>", ""},
      {"5", "data did not match any variant of untagged enum MediaTag", nullptr},
      {"true", "data did not match any variant of untagged enum MediaTag", nullptr},
      {"[\"cam-video\"]", "data did not match any variant of untagged enum MediaTag", nullptr},
      {"{}", "data did not match any variant of untagged enum MediaTag", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto tag = read_value<MediaTag>(c.json);
    EXPECT_EQ(error_of(tag), c.error);
    if (tag) {
      EXPECT_EQ(tag->to_string(), c.display);
      EXPECT_EQ(wire_json::to_value(*tag), nlohmann::json::parse(c.json));
    }
  }
  // The null tag and a tag with the text "null" look alike in to_string but aren't equal, so the
  // display text can't serve as an identity. Null also differs from an empty tag.
  EXPECT_NE(MediaTag::null(), MediaTag::tag("null"));
  EXPECT_EQ(MediaTag::null().to_string(), MediaTag::tag("null").to_string());
  EXPECT_NE(MediaTag::null(), MediaTag::tag(""));
  EXPECT_EQ(MediaTag::tag("a\"b").debug_string(), "Tag(\"a\\\"b\")");
}

TEST(MediaTagTest, SetsAndTrackTagLists) {
  const std::string id(kCanonical);
  MediaTagSet set;
  // The repeated "cam-audio" collapses, so three elements give a set of two, and null counts as a
  // member.
  auto node = wire_json::from_json(nlohmann::json::parse(R"(["cam-audio", "cam-audio", null])"));
  ASSERT_TRUE(read_media_tag_set(wire_json::Cursor(*node, wire_json::ReadMode::Value), set));
  EXPECT_EQ(set, (MediaTagSet{MediaTag::camera_audio(), MediaTag::null()}));

  // A track tag is an array of exactly two elements. One too few reports the length against the
  // expected struct, while one too many has a different wording, "fewer elements in array".
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"[[\"" + id + "\", \"cam-video\"], [\"" + id + "\", null]]", "<ok>"},
      {"[[\"" + id + "\"]]", "invalid length 1, expected tuple struct TrackTag with 2 elements"},
      {"[[\"" + id + "\", null, 3]]", "invalid length 3, expected fewer elements in array"},
      {"[\"" + id + "\"]", "invalid type: string \"" + id + "\", expected tuple struct TrackTag"},
      {"\"x\"", "invalid type: string \"x\", expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(read_value<std::vector<TrackTag>>(c.json, wire_json::ReadMode::Value)),
              c.error);
  }
  // The first row is read again to look at its values, since the loop compares only the error
  // text.
  const auto tags = read_value<std::vector<TrackTag>>(cases[0].json, wire_json::ReadMode::Value);
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->at(0).media_tag(), MediaTag::camera_video());
  // Inside a track tag, null means that there is no media tag; read on its own, null gives
  // MediaTag::null().
  EXPECT_FALSE(tags->at(1).media_tag().has_value());
}

}  // namespace
}  // namespace ploxa::core_types
