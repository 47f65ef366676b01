/*
 * Reads streaming layouts, colours, settings and stream ids from JSON or plain text and checks the
 * typed values, the forms written back and the exact error texts. Most tests walk a table whose
 * rows pair one input with its expected result, and SCOPED_TRACE names the failing row. Settings
 * take one more step: the value read goes through effective_streaming_settings, which fills in
 * what the input left out, and that result is compared. The tests share no state, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "ploxa/api_settings/streaming/settings.h"

namespace ploxa::api_settings {
namespace {

using nlohmann::json;
namespace wj = wire_json;

// The server form uses snake_case and writes unset fields as null, while the host form uses
// camelCase and leaves them out. A field that the preset does not have is dropped on reading:
// audio-only with max_cam_streams 3 comes back as the bare preset in both forms.
TEST(StreamingLayoutTest, ServerAndHostForms) {
  struct Case {
    // Input keys may be snake_case or camelCase. A layout may also be an array with the preset
    // first and its fields after it in order, so ["portrait","vertical",2] means variant vertical
    // and 2 camera streams.
    const char* input;
    const char* server;
    const char* host;
  } cases[] = {
      {R"({"preset":"default"})", R"({"max_cam_streams":null,"preset":"default"})",
       R"({"preset":"default"})"},
      {R"({"preset":"portrait","variant":"inset","maxCamStreams":4})",
       R"({"max_cam_streams":4,"preset":"portrait","variant":"inset"})",
       R"({"maxCamStreams":4,"preset":"portrait","variant":"inset"})"},
      {R"({"preset":"portrait","variant":null})",
       R"({"max_cam_streams":null,"preset":"portrait","variant":null})",
       R"({"preset":"portrait"})"},
      {R"({"preset":"audio-only","max_cam_streams":3})", R"({"preset":"audio-only"})",
       R"({"preset":"audio-only"})"},
      {R"(["portrait","vertical",2])",
       R"({"max_cam_streams":2,"preset":"portrait","variant":"vertical"})",
       R"({"maxCamStreams":2,"preset":"portrait","variant":"vertical"})"},
      {R"({"preset":"single-participant","sessionId":"11111111-1111-4111-8111-111111111111"})",
       R"({"preset":"single-participant","session_id":"11111111-1111-4111-8111-111111111111"})",
       R"({"preset":"single-participant","sessionId":"11111111-1111-4111-8111-111111111111"})"},
      {R"({"preset":"custom","compositionId":"a","session_assets":{"k":"v"}})",
       R"({"composition_id":"a","composition_params":null,"preset":"custom","session_assets":{"k":"v"}})",
       R"({"compositionId":"a","preset":"custom","sessionAssets":{"k":"v"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto layout = wj::from_text<PloxaStreamingLayout>(c.input);
    ASSERT_TRUE(layout.ok()) << layout.error().to_string();
    // Both sides are JSON values rather than strings, so key order and spacing in the table do not
    // matter.
    EXPECT_EQ(server_form(*layout), json::parse(c.server));
    EXPECT_EQ(as_user_facing(*layout), json::parse(c.host));
  }
}

// Preset names are matched with their case, and both spellings of a key count as one field, so
// compositionId next to composition_id is a duplicate. The length in the array error leaves out
// the preset itself: ["default"] has length 0 where one element is needed.
TEST(StreamingLayoutTest, ReaderErrors) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"preset":"Default"})",
       "unknown variant `Default`, expected one of `default`, "
       "`audio-only`, `single-participant`, `active-participant`, "
       "`portrait`, `custom`"},
      {R"({"max_cam_streams":2})", "missing field `preset`"},
      {R"({"preset":"single-participant"})", "missing field `session_id`"},
      {R"({"preset":"custom","compositionId":"a","composition_id":"b"})",
       "duplicate field `composition_id`"},
      {R"({"preset":"default","maxCamStreams":-1})", "invalid value: integer `-1`, expected u32"},
      {R"(["default"])",
       "invalid length 0, expected struct variant PloxaStreamingLayout::Default with 1 element"},
      {"5", "invalid type: integer `5`, expected internally tagged enum PloxaStreamingLayout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Reading from a parsed value gives messages without a position; from_text adds the line and
    // column, as the settings errors further down show.
    auto layout = wj::from_value<PloxaStreamingLayout>(json::parse(c.input));
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.error().to_string(), c.message);
  }
}

TEST(StreamingLayoutTest, ServerPushesMayNameThePresetByIndex) {
  // The index counts from 0 in the order of the names in the unknown-variant message, so 4 is
  // portrait and 6 is one past custom.
  auto pushed = wj::from_value<PloxaStreamingLayout>(
      json::parse(R"({"preset":4,"max_cam_streams":3})"), wj::ReadMode::Buffered);
  ASSERT_TRUE(pushed.ok()) << pushed.error().to_string();
  EXPECT_EQ(as_user_facing(*pushed), json::parse(R"({"maxCamStreams":3,"preset":"portrait"})"));
  auto too_far =
      wj::from_value<PloxaStreamingLayout>(json::parse(R"({"preset":6})"), wj::ReadMode::Buffered);
  ASSERT_FALSE(too_far.ok());
  EXPECT_EQ(too_far.error().message(),
            "invalid value: integer `6`, expected variant index 0 <= i < 6");
  // Without Buffered the same index is refused, so only names work in the default read mode.
  EXPECT_FALSE(wj::from_value<PloxaStreamingLayout>(json::parse(R"({"preset":4})")).ok());
}

// The limit belongs to is_valid(), not to the reader: 21 is read without error and then found
// invalid, while 20 or no value passes. Numbers inside compositionParams are not held to it, hence
// the 99.
TEST(StreamingLayoutTest, TwentyCameraStreamsAtMost) {
  struct Case {
    const char* input;
    bool valid;
  } cases[] = {{R"({"preset":"portrait","max_cam_streams":21})", false},
               {R"({"preset":"default","maxCamStreams":21})", false},
               {R"({"preset":"portrait","max_cam_streams":20})", true},
               {R"({"preset":"default"})", true},
               {R"({"preset":"custom","compositionId":"a","compositionParams":{"n":99}})", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(wj::from_text<PloxaStreamingLayout>(c.input)->is_valid(), c.valid);
  }
}

// Six digits are RGB and eight are ARGB, and the printed form keeps the digit count. Each pair is
// read as a number that may carry a plus sign, so "+f" is 15 and prints as 0f.
TEST(ColorTest, ParsesHashFormsAndPrintsZeroX) {
  struct Case {
    const char* text;
    const char* printed;  // null: refused
  } cases[] = {{"#FF8000", "0xff8000"}, {"#80ff8000", "0x80ff8000"}, {"#0a0B0c", "0x0a0b0c"},
               {"#+f+f+f", "0x0f0f0f"}, {"FF8000", nullptr},         {" #FF8000", nullptr},
               {"#FFF", nullptr},       {"#FF80G0", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto color = Color::from_str(c.text);
    // Mapping a refusal to a word on both sides lets one comparison cover both outcomes and shows
    // the colour if one was wrongly accepted.
    EXPECT_EQ(color ? color->to_string() : std::string("refused"),
              c.printed ? c.printed : "refused");
  }
  auto bad = wj::from_value<Color>(json("00FF00"));
  EXPECT_EQ(bad.error().to_string(), "Invalid color string");
  EXPECT_EQ(wj::from_value<Color>(json(5)).error().to_string(),
            "invalid type: integer `5`, expected a string representing an RGB or ARGB color");
}

// Size defaults depend on whether a video object is present: without one they are 1920x1080, with
// an empty one 1280x720. A given maxDuration of 0 is kept, and a given layout keeps its null
// limit, whereas the layout filled in for a missing one gets 20.
TEST(StreamingSettingsTest, EffectiveValues) {
  struct Case {
    const char* input;  // null: no streaming settings
    const char* sent;
  } cases[] = {
      {nullptr, R"({"width":1920,"height":1080,"fps":30,"videoBitrate":5000,
                    "backgroundColor":"0xff000000","audioBitrate":160,"maxDuration":10800,
                    "layout":{"preset":"default","max_cam_streams":20}})"},
      {R"({"video":{}})", R"({"width":1280,"height":720,"fps":30,"videoBitrate":5000,
                    "backgroundColor":"0xff000000","audioBitrate":160,"maxDuration":10800,
                    "layout":{"preset":"default","max_cam_streams":20}})"},
      {R"({"video":{"width":640,"backgroundColor":"#00FF00"},"maxDuration":0,"width":5,
           "layout":{"preset":"default"}})",
       R"({"width":640,"height":720,"fps":30,"videoBitrate":5000,"backgroundColor":"0x00ff00",
           "audioBitrate":160,"maxDuration":0,"layout":{"preset":"default","max_cam_streams":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input ? c.input : "absent");
    std::optional<PloxaStreamingSettings> s;
    if (c.input) {
      auto r = wj::from_text<PloxaStreamingSettings>(c.input);
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      s = *r;
    }
    EXPECT_EQ(wj::to_value(effective_streaming_settings(s)), json::parse(c.sent));
  }
  // These settings hold a layout but no video object, so the width falls back to 1920, unless the
  // flag is true, which leaves it unset.
  auto audio_only = wj::from_text<PloxaStreamingSettings>(R"({"layout":{"preset":"audio-only"}})");
  EXPECT_FALSE(effective_streaming_settings(*audio_only, true).width.has_value());
  EXPECT_EQ(effective_streaming_settings(*audio_only, false).width, 1920);
}

// The column is that of the last character read: in the first row 256 occupies columns 17 to 19,
// and 255 is the most a u8 holds.
TEST(StreamingSettingsTest, ReaderErrorsAndFlattenedForm) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"video":{"fps":256}})", "invalid value: integer `256`, expected u8 at line 1 column 19"},
      {R"({"video":{"fps":29.97}})",
       "invalid type: floating point `29.97`, expected u8 at line 1 column 21"},
      {R"({"video":{"width":1},"video":{"height":2}})",
       "duplicate field `video` at line 1 column 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = wj::from_text<PloxaStreamingSettings>(c.input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  // One flat video field is enough to create the video object and so select the 1280 default; an
  // audio field alone does not.
  auto flat = wj::from_text<FlattenedPloxaStreamingSettings>(R"({"videoBitrate":3000})");
  EXPECT_EQ(effective_streaming_settings(flat->to_streaming_settings()).width, 1280);
  auto audio = wj::from_text<FlattenedPloxaStreamingSettings>(R"({"audioBitrate":96})");
  EXPECT_EQ(effective_streaming_settings(audio->to_streaming_settings()).width, 1920);

  auto update = wj::from_text<PloxaStreamingUpdateSettings>(R"({"layout":null})");
  EXPECT_EQ(update->effective_layout(), PloxaStreamingLayout::default_layout());
}

// The URN prefix and upper-case digits are accepted, but the id is written back bare and in lower
// case.
TEST(StreamIdTest, ParsesUuidFormsAndRendersLowerCase) {
  auto id = StreamId::from_str("urn:uuid:A1A2A3A4-B1B2-C1C2-D1D2-D3D4D5D6D7D8");
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(as_user_facing(*id), "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8");
  EXPECT_FALSE(StreamId::from_str("1234").ok());
}

}  // namespace
}  // namespace ploxa::api_settings
