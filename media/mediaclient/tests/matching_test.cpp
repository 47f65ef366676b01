/*
 * Pins down H.264 profile-level-id handling and the codec matching built on top of it, mostly
 * through tables of inputs and expected results. The first tests take the h264 functions from the
 * bottom up: parsing text to a profile and level, printing it back, comparing profiles, then
 * choosing the level for an answer. The later tests feed JSON codecs, built by two small helpers,
 * to the ortc functions, where the same profile rules decide a strict match. Each test builds its
 * own data, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ortc_matching.h"
#include "ploxa/mediaclient/h264_profile_level_id.h"

namespace ploxa::mediaclient {
namespace {

using json = nlohmann::json;
using h264::Level;
using h264::Profile;

// The six hex digits are three bytes: profile_idc, constraint flags and level_idc. In 42e01f, 0x42
// is 66, 0xe0 sets the first three constraint flags and 0x1f is 31, giving level 3.1. The flags
// can outweigh the first byte: 4d801f and 58c01f both come out as Constrained Baseline, like
// 42e01f. Rejected are wrong lengths, non-hex digits, unknown levels such as 0xff, and flag
// patterns the profile does not accept, as in 64101f.
TEST(H264ProfileLevelIdTest, ParseVectors) {
  const struct {
    const char* text;
    // An empty optional means the text must be rejected.
    std::optional<h264::ProfileLevelId> expected;
  } rows[] = {
      {"42e01f", h264::ProfileLevelId{Profile::ConstrainedBaseline, Level::Level3_1}},
      {"42E01F", h264::ProfileLevelId{Profile::ConstrainedBaseline, Level::Level3_1}},
      {"42c015", h264::ProfileLevelId{Profile::ConstrainedBaseline, Level::Level2_1}},
      {"4d801f", h264::ProfileLevelId{Profile::ConstrainedBaseline, Level::Level3_1}},
      {"58c01f", h264::ProfileLevelId{Profile::ConstrainedBaseline, Level::Level3_1}},
      {"42001f", h264::ProfileLevelId{Profile::Baseline, Level::Level3_1}},
      {"58801f", h264::ProfileLevelId{Profile::Baseline, Level::Level3_1}},
      {"4d001f", h264::ProfileLevelId{Profile::Main, Level::Level3_1}},
      {"4d401f", h264::ProfileLevelId{Profile::Main, Level::Level3_1}},
      {"64001f", h264::ProfileLevelId{Profile::High, Level::Level3_1}},
      {"640c34", h264::ProfileLevelId{Profile::ConstrainedHigh, Level::Level5_2}},
      {"f4000a", h264::ProfileLevelId{Profile::PredictiveHigh444, Level::Level1}},
      // Level 1b: level_idc 11 with constraint_set3 in the Baseline family, 9 elsewhere.
      {"42f00b", h264::ProfileLevelId{Profile::ConstrainedBaseline, Level::Level1b}},
      {"42100b", h264::ProfileLevelId{Profile::Baseline, Level::Level1b}},
      {"4d100b", h264::ProfileLevelId{Profile::Main, Level::Level1b}},
      {"640009", h264::ProfileLevelId{Profile::High, Level::Level1b}},
      {"42e00b", h264::ProfileLevelId{Profile::ConstrainedBaseline, Level::Level1_1}},
      {"42e009", std::nullopt},
      {"", std::nullopt},
      {"42e01", std::nullopt},
      {"42e01f0", std::nullopt},
      {"42g01f", std::nullopt},
      {"42e0ff", std::nullopt},
      {"42e000", std::nullopt},
      {"650c1f", std::nullopt},
      {"64101f", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace above
    // names the failing text.
    EXPECT_EQ(h264::ParseProfileLevelId(row.text), row.expected);
  }
}

// Only canonical spellings can survive the round trip, because parsing maps several texts to one
// value: 4d801f parses to the same value as 42e01f, so it could not also come back unchanged. The
// list includes level 1b in both encodings, 0x0b with constraint_set3 (42f00b) and plain 0x09
// (640009).
TEST(H264ProfileLevelIdTest, ToStringRoundTrips) {
  for (const char* text : {"42e01f", "42001f", "4d001f", "64001f", "640c34", "f4000a", "42f00b",
                           "42100b", "4d100b", "640009", "640c09", "f40009"}) {
    SCOPED_TRACE(text);
    const auto id = h264::ParseProfileLevelId(text);
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(h264::ProfileLevelIdToString(*id), std::string(text));
  }
}

TEST(H264ProfileLevelIdTest, SameProfile) {
  using Map = h264::CodecParameterMap;
  // Levels 3.1 and 1b differ, yet the profiles are equal: the level plays no part in this
  // comparison.
  EXPECT_TRUE(
      h264::H264IsSameProfile({{"profile-level-id", "42e01f"}}, {{"profile-level-id", "42f00b"}}));
  // A missing parameter falls back to a default whose profile is Constrained Baseline, so it
  // matches 42e015.
  EXPECT_TRUE(h264::H264IsSameProfile(Map{}, {{"profile-level-id", "42e015"}}));
  EXPECT_FALSE(
      h264::H264IsSameProfile({{"profile-level-id", "42e01f"}}, {{"profile-level-id", "42001f"}}));
  // Empty text is not the same as a missing key: it fails to parse, and two unparsable values do
  // not count as equal.
  EXPECT_FALSE(h264::H264IsSameProfile({{"profile-level-id", ""}}, {{"profile-level-id", ""}}));
}

// The answer takes the lower of the two levels unless both sides set level-asymmetry-allowed to 1,
// in which case the local level stands. Level 1b needs care because level_idc alone cannot order
// it: 42f00b and 42e00b both end in 0x0b, and only the constraint_set3 bit (0x10) makes the first
// one 1b, which ranks between 1 and 1.1.
TEST(H264ProfileLevelIdTest, AnswerLevel) {
  const struct {
    const char* label;
    h264::CodecParameterMap local;
    h264::CodecParameterMap remote;
    // Empty when nothing may be written, either because neither side names a profile-level-id or
    // because the profiles differ.
    std::optional<std::string> answer;
  } rows[] = {
      {"lower remote level",
       {{"profile-level-id", "42e01f"}},
       {{"profile-level-id", "42e00b"}},
       "42e00b"},
      {"lower local level",
       {{"profile-level-id", "42e00b"}},
       {{"profile-level-id", "42e01f"}},
       "42e00b"},
      {"asymmetry allowed keeps the local level",
       {{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}},
       {{"profile-level-id", "42e00b"}, {"level-asymmetry-allowed", "1"}},
       "42e01f"},
      {"asymmetry on one side only",
       {{"profile-level-id", "42e01f"}, {"level-asymmetry-allowed", "1"}},
       {{"profile-level-id", "42e00b"}, {"level-asymmetry-allowed", "0"}},
       "42e00b"},
      {"1b is above 1",
       {{"profile-level-id", "42e00a"}},
       {{"profile-level-id", "42f00b"}},
       "42e00a"},
      {"1b is below 1.1",
       {{"profile-level-id", "42f00b"}},
       {{"profile-level-id", "42e00b"}},
       "42f00b"},
      {"1b on both", {{"profile-level-id", "4d100b"}}, {{"profile-level-id", "4d100b"}}, "4d100b"},
      {"High 1b", {{"profile-level-id", "640009"}}, {{"profile-level-id", "64001f"}}, "640009"},
      {"local default", {}, {{"profile-level-id", "42e015"}}, "42e015"},
      {"neither names one", {}, {}, std::nullopt},
      {"different profiles",
       {{"profile-level-id", "42e01f"}},
       {{"profile-level-id", "64001f"}},
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Fresh for each row, so the checks below see only what this call wrote.
    h264::CodecParameterMap answer;
    h264::H264GenerateProfileLevelIdForAnswer(row.local, row.remote, answer);
    if (row.answer) {
      // Comparing the whole map also proves that no other key was added. The extra parentheses
      // keep the macro from splitting its arguments at the comma inside the braces.
      EXPECT_EQ(answer, (h264::CodecParameterMap{{"profile-level-id", *row.answer}}));
    } else {
      EXPECT_TRUE(answer.empty());
    }
  }
}

json codec(const char* mimeType, int clockRate, json parameters = json::object()) {
  return {{"mimeType", mimeType}, {"clockRate", clockRate}, {"parameters", std::move(parameters)}};
}

// Passing {} here yields a null JSON value, not the empty object that codec uses by default, so
// h264Codec({}) also covers null parameters.
json h264Codec(json parameters) {
  return codec("video/H264", 90000, std::move(parameters));
}

// MIME type, clock rate and channels are compared even in loose mode, while packetization mode and
// profile count only when strict. A packetization-mode that is not an integer reads as 0, so "1"
// and 1.0 both match a missing one, and 257 matches 1, its value modulo 256. Rows about the mode
// that expect a strict match also carry a profile-level-id, since without one the empty text would
// fail the profile check.
TEST(MatchCodecsTest, Table) {
  json stereo = codec("audio/opus", 48000);
  stereo["channels"] = 2;
  json mono = codec("audio/opus", 48000);
  mono["channels"] = 1;
  const struct {
    const char* label;
    json a;
    json b;
    bool strict;
    bool expected;
  } rows[] = {
      {"case of MIME type", codec("video/VP8", 90000), codec("VIDEO/vp8", 90000), true, true},
      {"clock rate", codec("video/VP8", 90000), codec("video/VP8", 48000), false, false},
      {"channels 2 and 1", stereo, mono, false, false},
      {"channels and none", stereo, codec("audio/opus", 48000), false, false},
      {"packetization modes, loose", h264Codec({{"packetization-mode", 0}}),
       h264Codec({{"packetization-mode", 1}}), false, true},
      {"packetization modes, strict", h264Codec({{"packetization-mode", 0}}),
       h264Codec({{"packetization-mode", 1}}), true, false},
      {"text mode counts as 0",
       h264Codec({{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}}),
       h264Codec({{"profile-level-id", "42e01f"}}), true, true},
      {"float mode counts as 0",
       h264Codec({{"packetization-mode", 1.0}, {"profile-level-id", "42e01f"}}),
       h264Codec({{"profile-level-id", "42e01f"}}), true, true},
      {"mode 257 counts as 1",
       h264Codec({{"packetization-mode", 257}, {"profile-level-id", "42e01f"}}),
       h264Codec({{"packetization-mode", 1}, {"profile-level-id", "42e01f"}}), true, true},
      {"H.264 profiles differ", h264Codec({{"profile-level-id", "42e01f"}}),
       h264Codec({{"profile-level-id", "42001f"}}), true, false},
      {"absent profile-level-id enters as empty text", h264Codec({}), h264Codec({}), true, false},
      {"VP9 profile 2 and none", codec("video/VP9", 90000, {{"profile-id", 2}}),
       codec("video/VP9", 90000), true, false},
      {"VP9 profile 0 and text 0", codec("video/VP9", 90000, {{"profile-id", 0}}),
       codec("video/VP9", 90000, {{"profile-id", "0"}}), true, true},
      {"VP9 without profile", codec("video/VP9", 90000), codec("video/VP9", 90000), true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Copies are needed because the row is const and matchCodecs can write into its arguments.
    json a = row.a;
    json b = row.b;
    EXPECT_EQ(ortc::matchCodecs(a, b, row.strict, /*modify=*/false), row.expected);
  }
}

// With no asymmetry flag the lower level wins: 3.1 against 2.1 gives 42e015, which replaces the
// value in a and leaves b as it was.
TEST(MatchCodecsTest, ModifyWritesTheAnswerProfileIntoBoth) {
  json a = h264Codec({{"packetization-mode", 1}, {"profile-level-id", "42e01f"}});
  json b = h264Codec({{"packetization-mode", 1}, {"profile-level-id", "42e015"}});
  ASSERT_TRUE(ortc::matchCodecs(a, b, true, true));
  EXPECT_EQ(a["parameters"]["profile-level-id"], "42e015");
  EXPECT_EQ(b["parameters"]["profile-level-id"], "42e015");

  json c = h264Codec({{"packetization-mode", 1}, {"profile-level-id", "42e01f"}});
  json d = h264Codec({{"packetization-mode", 0}, {"profile-level-id", "42e015"}});
  // Snapshot to show that a match rejected over packetization-mode leaves the second codec
  // untouched, even with modify set.
  const json before = d;
  EXPECT_FALSE(ortc::matchCodecs(c, d, true, true));
  EXPECT_EQ(d, before);
}

// A key that is present but null is not treated like a missing key, which reads as empty text; the
// JSON library's type error reaches the caller.
TEST(MatchCodecsTest, NullProfileLevelIdRaisesTheJsonTypeError) {
  json a = h264Codec({{"profile-level-id", nullptr}});
  json b = h264Codec({{"profile-level-id", "42e01f"}});
  EXPECT_THROW((void)ortc::matchCodecs(a, b, true, false), json::type_error);
}

// The readers normalise types and fill in defaults: the number 42 becomes the text "42", a missing
// H.264 value reads as empty text, and a missing VP9 profile reads as "0", which is why VP9 codecs
// without one match each other.
TEST(MatchCodecsTest, Readers) {
  EXPECT_EQ(ortc::getH264ProfileLevelId(h264Codec({{"profile-level-id", 42}})), "42");
  EXPECT_EQ(ortc::getH264ProfileLevelId(h264Codec({})), "");
  EXPECT_EQ(ortc::getVP9ProfileId(codec("video/VP9", 90000)), "0");
  EXPECT_EQ(ortc::getH264LevelAssimetryAllowed(h264Codec({{"level-asymmetry-allowed", 1}})), 1);
  for (const char* rtx : {"video/rtx", "audio/rtx", "VIDEO/RTX"}) {
    EXPECT_TRUE(ortc::isRtxCodec({{"mimeType", rtx}})) << rtx;
  }
  // These near misses show that the whole subtype must be rtx, not just its start, and that the
  // media type must be audio or video.
  for (const char* other : {"video/rtx2", "application/rtx", "video/VP8"}) {
    EXPECT_FALSE(ortc::isRtxCodec({{"mimeType", other}})) << other;
  }
}

}  // namespace
}  // namespace ploxa::mediaclient
