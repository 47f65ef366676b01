/*
 * Checks the JSON forms of constraints and device records from outside, through their public
 * readers and writers. Table-driven cases cover accepted input with its rendered form, and
 * rejected input with its exact error text. The remaining tests cover replacement on merge, the
 * setters, and member order in the compact text. Rendered values are compared as parsed JSON where
 * order does not matter, and as strings where it does.
 */
#include "ploxa/constraints/media_track_constraints.h"

#include <gtest/gtest.h>

#include "ploxa/constraints/media_device_info.h"

namespace ploxa::webrtc {
namespace {

using nlohmann::json;

// Reads input that is expected to be valid. A failure is recorded with the text and the error, and
// empty constraints are returned so that the calling test can continue.
MediaTrackConstraints read(const char* text) {
  auto r = MediaTrackConstraints::try_from(json::parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? *r : MediaTrackConstraints{};
}

TEST(MediaTrackConstraintsTest, ReadsAndRendersBackTheHostForm) {
  struct Case {
    const char* name;
    const char* input;
    const char* rendered;
  } cases[] = {
      {"unknown members dropped", R"({"width":{"ideal":640},"bogus":1})",
       R"({"width":{"ideal":640}})"},
      {"null member is absent", R"({"height":null,"torch":{"exact":true,"ideal":null}})",
       R"({"torch":{"exact":true}})"},
      {"integer frame rate reads as float", R"({"frameRate":{"ideal":30}})",
       R"({"frameRate":{"ideal":30.0}})"},
      {"one-element list written as string", R"({"deviceId":{"exact":["cam"]}})",
       R"({"deviceId":{"exact":"cam"}})"},
      {"two strings stay a list", R"({"deviceId":{"exact":["a","b"]}})",
       R"({"deviceId":{"exact":["a","b"]}})"},
      {"processor", R"({"ploxaVideoProcessor":{"processor":"backgroundBlur","strength":1}})",
       R"({"ploxaVideoProcessor":{"processor":"backgroundBlur","strength":1.0}})"},
      {"processor array form", R"({"ploxaVideoProcessor":["backgroundImage","a.png"]})",
       R"({"ploxaVideoProcessor":{"path":"a.png","processor":"backgroundImage"}})"},
      {"range as array", R"({"width":[1920,null,null,1280]})",
       R"({"width":{"ideal":1280,"max":1920}})"},
  };
  // Both sides are JSON values, so key order plays no part. In the array case the positions follow
  // the declaration order max, min, exact, ideal, so [1920,null,null,1280] sets max to 1920 and
  // ideal to 1280.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_user_facing(read(c.input)), json::parse(c.rendered));
  }
}

// Pins the full message text, so rewording an error or renaming a record in its wire description
// breaks these cases.
TEST(MediaTrackConstraintsTest, ReaderErrorsNameWhatWasExpected) {
  struct Case {
    const char* name;
    const char* input;
    const char* message;
  } cases[] = {
      {"bare width", R"({"width":640})",
       "invalid type: integer `640`, expected struct ConstrainLongRange"},
      {"bare boolean", R"({"echoCancellation":true})",
       "invalid type: boolean `true`, expected struct ConstrainBooleanParameters"},
      {"negative long", R"({"width":{"min":-1}})", "invalid value: integer `-1`, expected u64"},
      {"not an object", "5", "invalid type: integer `5`, expected struct MediaTrackConstraints"},
      {"short array", "[null]",
       "invalid length 1, expected struct MediaTrackConstraints with 20 elements"},
      {"blur without strength", R"({"ploxaVideoProcessor":{"processor":"backgroundBlur"}})",
       "missing field `strength`"},
      {"unknown processor", R"({"ploxaVideoProcessor":{"processor":"sepia"}})",
       "unknown variant `sepia`, expected `backgroundImage` or `backgroundBlur`"},
      {"string list of numbers", R"({"facingMode":{"ideal":5}})",
       "invalid type: integer `5`, expected a string or array of strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = MediaTrackConstraints::try_from(json::parse(c.input));
    // Fatal because the next line needs an error to read; it ends the whole test, so later cases
    // do not run.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(MediaTrackConstraintsTest, EqualityMergeAndSetters) {
  // The same number in different members must not compare equal.
  ConstrainDoubleRange exact{.exact = 5.0};
  ConstrainDoubleRange ideal{.ideal = 5.0};
  EXPECT_NE(exact, ideal);

  MediaTrackConstraints stored = read(R"({"width":{"ideal":640},"torch":{"exact":true}})");
  // An empty update wipes the stored width and torch, which shows that merging replaces the whole
  // value instead of filling gaps.
  EXPECT_EQ(stored.merge_with(MediaTrackConstraints{}), MediaTrackConstraints{});

  MediaTrackConstraints c;
  c.set_facing_mode(ConstrainDomStringParameters{}.set_ideal("user"));
  // The second set_exact replaces "x" rather than adding to it, so the text below holds a single
  // string.
  c.set_device_id(ConstrainDomStringParameters{}.set_exact("x").set_exact("cam"));
  EXPECT_EQ(c.get_facing_mode()->ideal->values, std::vector<std::string>{"user"});
  // facingMode was set first, yet deviceId comes first in the text: order follows the declaration,
  // not the calls.
  EXPECT_EQ(to_text(c), R"({"deviceId":{"exact":"cam"},"facingMode":{"ideal":"user"}})");
}

// Compared as strings because the order is the point: sorted keys would put audio before video.
// With neither member set, the result is an empty object.
TEST(MediaTrackConstraintsTest, StreamTextKeepsVideoBeforeAudio) {
  EXPECT_EQ(to_text(MediaStreamConstraints{}), "{}");
  MediaStreamConstraints both{.video = read(R"({"height":{"max":720}})"),
                              .audio = read(R"({"autoGainControl":{"ideal":false}})")};
  EXPECT_EQ(to_text(both),
            R"({"video":{"height":{"max":720}},"audio":{"autoGainControl":{"ideal":false}}})");
}

// The unknown member "x" is ignored on reading and gone from the rendered form. Unlike
// constraints, device members are required: with only deviceId given, the error names groupId, the
// first one missing in declaration order.
TEST(MediaDeviceInfoTest, ReadsAllFourMembersAndRendersThem) {
  auto r = wire_json::from_value<MediaDeviceInfo>(
      json::parse(R"({"deviceId":"d","groupId":"g","kind":"videoinput","label":"Cam","x":1})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->kind, MediaDeviceKind::VideoInput);
  EXPECT_EQ(as_user_facing(*r),
            json::parse(R"({"deviceId":"d","groupId":"g","kind":"videoinput","label":"Cam"})"));
  auto missing = wire_json::from_value<MediaDeviceInfo>(json::parse(R"({"deviceId":"d"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "missing field `groupId`");
}

}  // namespace
}  // namespace ploxa::webrtc
