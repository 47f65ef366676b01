/*
 * Checks the readers of camera properties on their own: the video processor, the device id, the
 * facing mode and the numeric sizes. Each takes parsed JSON and returns a value or an error. A
 * processor that reads well is also rendered and read back, which ties its reader to
 * as_user_facing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ploxa/api_settings/input/camera.h"
#include "ploxa/api_settings/property.h"

namespace ploxa::api_settings {
namespace {

using nlohmann::json;

// A processor may be given as an object or as an array of tag and fields; both render as an
// object. `dummy_field` is accepted with an empty object, though it is not rendered, and a number
// there is refused.
TEST(PropertyTest, VideoProcessorReaderAndRoundTrip) {
  struct Case {
    const char* input;
    const char* outcome;  // host form, or the error
  } cases[] = {
      {R"({"processor":"background-blur","strength":1})",
       R"({"processor":"background-blur","strength":1.0})"},
      {R"(["background-image","a.png"])", R"({"path":"a.png","processor":"background-image"})"},
      {R"(["none"])", R"({"processor":"none"})"},
      // A stray member was dropped unseen: {"strenght": 5} gave a blur of the default.
      {R"({"processor":"none","path":"x"})",
       R"(Object contains unknown keys: ["path"]. Allowed keys: ["processor", "dummy_field"])"},
      {R"({"processor":"background-blur","strength":1,"strenght":5})",
       R"(Object contains unknown keys: ["strenght"]. Allowed keys: ["processor", "strength"])"},
      {R"({"processor":"background-image","path":"a.png","paht":"b.png"})",
       R"(Object contains unknown keys: ["paht"]. Allowed keys: ["processor", "path"])"},
      {R"({"processor":"none","dummy_field":{}})", R"({"processor":"none"})"},
      {R"({"processor":"background-image"})", "missing field `path`"},
      {"{}", "missing field `processor`"},
      {R"({"processor":"none","dummy_field":1})", "invalid type: integer `1`, expected unit"},
      {R"({"processor":"background-blur","strength":"x"})",
       "invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_video_processor(json::parse(c.input));
    // An error outcome is plain text that json::parse would throw on, so such a row ends here.
    if (!r) {
      EXPECT_EQ(r.error().message, c.outcome);
      continue;
    }
    EXPECT_EQ(as_user_facing(*r), json::parse(c.outcome));
    auto back = read_video_processor(as_user_facing(*r));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, *r);
  }
  VideoProcessor nan{VideoProcessorBackgroundBlur{std::nan("")}};
  // Equality goes by the strength as a floating-point number, and NaN is unequal to itself, so the
  // processor is too.
  EXPECT_NE(nan, nan);
  EXPECT_NE((VideoProcessor{VideoProcessorBackgroundImage{"a"}}),
            (VideoProcessor{VideoProcessorBackgroundImage{"b"}}));
}

// An empty deviceId is a valid string and is kept as given. Facing modes match by exact name, so
// "User" fails like the unknown "front".
TEST(PropertyTest, DeviceIdAndFacingMode) {
  EXPECT_EQ(*read_device_id(json("")), "");
  EXPECT_EQ(read_device_id(json(5)).error().message, "`deviceId` is not a string");
  for (const char* bad : {"User", "front"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_facing_mode(json(bad)).error().message,
              "Invalid value for `facingMode`: VariantNotFound");
  }
  EXPECT_EQ(read_facing_mode(json(1)).error().message, "`facingMode` is not a string");
  EXPECT_EQ(*read_facing_mode(json("left")), FacingMode::Left);
}

// A width of 70000 used to be taken as 4464: out-of-range sizes now fail naming the field.
TEST(PropertyTest, CameraSizesOutOfRangeFailInsteadOfWrapping) {
  // Wrapped to 16 and 8 bits, a height of -1 would become 65535 and a frame rate of 300 would
  // become 44.
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"width":70000})", "`width` is out of range: 70000 is more than 65535"},
      {R"({"height":-1})", "`height` is out of range: -1 is negative"},
      {R"({"frameRate":300})", "`frameRate` is out of range: 300 is more than 255"},
      {R"({"zoom":"2"})", "`zoom` is not a float"},
      {R"({"torch":1})", "`torch` is not a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_camera_settings(json::parse(c.input));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
  }
  // 65535 is the largest width accepted, and the integer 2 reads as a zoom of 2.0, while the text
  // "2" is refused above.
  auto zoom = read_camera_settings(json::parse(R"({"zoom":2,"width":65535})"));
  ASSERT_TRUE(zoom.ok());
  EXPECT_EQ(*zoom->zoom.get(), 2.0);
  EXPECT_EQ(*zoom->width.get(), 65535);
}

}  // namespace
}  // namespace ploxa::api_settings
