/*
 * Checks publishing settings from host JSON through merging to the values used for sending. The
 * reader builds an update in which untouched fields stay open, merge_with lays a newer update over
 * the stored one, and make_value or as_user_facing fills in the defaults. Encodings then become
 * RTP parameters, and a quality becomes a layer. Comparison also works on effective values, so
 * spelling out a default is no change.
 */
#include <gtest/gtest.h>

#include "ploxa/api_settings/publishing/publishing.h"

namespace ploxa::api_settings {
namespace {

using nlohmann::json;

// Reports a failed read but lets the test go on with empty settings, so value() is not called on
// an error.
PloxaPublishingSettings read(const char* text) {
  auto r = read_publishing_settings(json::parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : PloxaPublishingSettings{};
}

// Outer levels put their own text before the inner error, often in debug form, and each debug form
// escapes the quotes once more, which is why "fast" carries three backslashes in its row. null is
// refused for isPublishing, sendSettings and customVideo and not read as absent, and the text
// "true" is no boolean shorthand.
TEST(PublishingSettingsTest, ReaderErrors) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {R"({"camera":1})", "Publish settings is not an object, a boolean shorthand"},
      {R"({"camera":"true"})", "Publish settings is not an object, a boolean shorthand"},
      {R"({"camera":{"isPublishing":null}})", "Could not treat `isPublishing` field as a boolean"},
      {R"({"camera":{"sendSettings":null}})",
       "`sendSettings` is not a valid object: PloxaVideoSendSettings is not an object"},
      {R"({"camera":{"isPublishing":true,"muted":true}})",
       R"(Object contains unknown keys: ["muted"]. Allowed keys: ["isPublishing", "sendSettings"])"},
      {R"({"camera":{"sendSettings":{"maxQuality":"ultra"}}})",
       R"(`sendSettings` is not a valid object: Invalid max quality JsonApiError { message: "\"ultra\" is not one of 'low', 'medium', 'high'" })"},
      {R"({"microphone":{"sendSettings":{"channelConfig":"surround"}}})",
       R"(`sendSettings` is not a valid object: "surround" is not one of 'mono', 'stereo')"},
      {R"({"camera":{"sendSettings":{"maxQuality":5}}})",
       R"(`sendSettings` is not a valid object: Invalid max quality JsonApiError { message: "Number(5) is not a string" })"},
      {R"({"camera":{"sendSettings":{"preferredCodec":"AV1"}}})",
       R"(`sendSettings` is not a valid object: Invalid codec to force JsonApiError { message: "\"AV1\" is not one of 'VP8', 'H264', 'H265'" }, not one of 'VP8', 'H264', 'H265')"},
      {R"({"camera":{"sendSettings":{"encodings":"fast"}}})",
       R"(`sendSettings` is not a valid object: Invalid custom encoding settings JsonApiError { message: "Invalid encodings JsonApiError { message: \"\\\"fast\\\" is not one of 'adaptiveHEVC'\" }" })"},
      {R"({"camera":{"sendSettings":{"encodings":{"low":{},"high":{}}}}})",
       R"(`sendSettings` is not a valid object: Invalid custom encoding settings JsonApiError { message: "Invalid encodings JsonApiError { message: \"Invalid custom video encodings setting: `high` is given without `medium`\" }" })"},
      {R"({"camera":{"sendSettings":{"encodings":5}}})",
       R"(`sendSettings` is not a valid object: Invalid custom encoding settings JsonApiError { message: "`CustomVideoEncodingsSettings` is not a string or object" })"},
      {R"({"camera":{"sendSettings":{"allowAdaptiveLayers":1}}})",
       R"(`sendSettings` is not a valid object: Invalid allow adaptive layers JsonApiError { message: "allow_adaptive_layers is not a boolean" })"},
      {R"({"customVideo":null})", "Custom tracks publishing settings is not an object"},
      {R"({"microphone":{"sendSettings":"Music"}})",
       "`sendSettings` is not a valid object: Invalid audio quality preset: VariantNotFound"},
      {R"({"microphone":{"sendSettings":{"bitrate":4294967296}}})",
       "`sendSettings` is not a valid object: `bitrate` is out of range: 4294967296 is more than "
       "4294967295"},
      {R"({"screenVideo":{"sendSettings":{"allowAdaptiveLayers":true}}})",
       R"(`sendSettings` is not a valid object: Object contains unknown keys: ["allowAdaptiveLayers"]. Allowed keys: ["maxQuality", "preferredCodec", "encodings"])"},
      {R"("reset")", "Publishing settings is not an object or the string `fromDefaults`"},
      {"5", "Publishing settings was not an object or the string 'fromDefaults'"},
  };
  // The bitrate of 4294967296 is 2^32, one above what 32 bits hold; wrapped, it would be stored as
  // 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_publishing_settings(json::parse(c.input));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The unknown `volume` at the top level is ignored, where an unknown key inside a track is an
// error. `false` sets isPublishing alone, and "music" stands for stereo at 192000. Screen video
// renders without allowAdaptiveLayers and, by default, with the single quality `low`.
TEST(PublishingSettingsTest, DefaultsRenderTheirEffectiveValues) {
  json rendered =
      as_user_facing(read(R"({"camera":false,"volume":3,"microphone":{"sendSettings":"music"}})"));
  EXPECT_EQ(rendered, json::parse(R"({
    "camera":{"isPublishing":false,"sendSettings":{"allowAdaptiveLayers":true,
      "encodings":{"high":{"maxBitrate":680000,"maxFramerate":30.0,"scaleResolutionDownBy":1.0},
                   "low":{"maxBitrate":90000,"maxFramerate":15.0,"scaleResolutionDownBy":4.0},
                   "medium":{"maxBitrate":200000,"maxFramerate":15.0,"scaleResolutionDownBy":2.0}},
      "maxQuality":"high","preferredCodec":"VP8"}},
    "microphone":{"isPublishing":true,"sendSettings":{"bitrate":192000,"channelConfig":"stereo"}},
    "customVideo":{},"customAudio":{},
    "screenVideo":{"isPublishing":true,"sendSettings":{
      "encodings":{"low":{"maxBitrate":2000000,"maxFramerate":30.0,"scaleResolutionDownBy":1.0}},
      "maxQuality":"high","preferredCodec":"VP8"}}})"));
}

TEST(PublishingSettingsTest, CustomTrackMaps) {
  // The customAudio entry "microphone" with its bad isPublishing is left out and does not fail the
  // read; "voice" beside it is kept.
  auto s = read(R"({"customAudio":{"microphone":{"isPublishing":5},"voice":true},
                    "customVideo":{"custom-ploxa-video-adaptive-hevc":true,"custom-plox":false}})");
  EXPECT_EQ(s.custom_audio.size(), 1u);
  EXPECT_TRUE(s.custom_audio.contains("voice"));
  // The reserved name is stored like the other but hidden when rendered, so 2 entries show as 1.
  // "custom-plox" is one letter short of the reserved prefix.
  EXPECT_EQ(s.custom_video.size(), 2u);
  EXPECT_EQ(as_user_facing(s)["customVideo"].size(), 1u);
  EXPECT_TRUE(as_user_facing(s)["customVideo"].contains("custom-plox"));

  // "fromDefaults" resets the built-in tracks and leaves stored custom tracks alone.
  auto merged = s.merge_with(read(R"("fromDefaults")"));
  EXPECT_TRUE(merged.camera.is_reset());
  EXPECT_EQ(merged.custom_audio.size(), 1u);
}

// Two sets of encodings merge quality by quality with the update on top: low goes from 1 to 3 and
// medium stays at 2. A preset does not mix with a set. A stored preset stays against an update's
// set, and an update's preset replaces a stored set, so the preset wins from either side.
TEST(PublishingSettingsTest, MergeRules) {
  struct Case {
    const char* name;
    const char* stored;
    const char* update;
    const char* encodings;  // rendered camera encodings after the merge
  } cases[] = {
      {"custom union keeps stored qualities",
       R"({"camera":{"sendSettings":{"encodings":{"low":{"maxBitrate":1},"medium":{"maxBitrate":2}}}}})",
       R"({"camera":{"sendSettings":{"encodings":{"low":{"maxBitrate":3}}}}})",
       R"({"low":{"maxBitrate":3},"medium":{"maxBitrate":2}})"},
      {"stored preset stays", R"({"camera":{"sendSettings":{"encodings":"adaptiveHEVC"}}})",
       R"({"camera":{"sendSettings":{"encodings":{"low":{"maxBitrate":3}}}}})",
       R"("adaptiveHEVC")"},
      {"update preset wins",
       R"({"camera":{"sendSettings":{"encodings":{"low":{"maxBitrate":3}}}}})",
       R"({"camera":{"sendSettings":{"encodings":"adaptiveHEVC","maxQuality":"low"}}})",
       R"("adaptiveHEVC")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = read(c.stored).merge_with(read(c.update));
    EXPECT_EQ(as_user_facing(merged)["camera"]["sendSettings"]["encodings"],
              json::parse(c.encodings));
  }

  // Audio send settings are replaced whole and not merged by field: an update with mono alone also
  // clears the stored 64000, and no default bitrate is rendered in its place.
  auto audio = read(R"({"microphone":{"sendSettings":{"channelConfig":"stereo","bitrate":64000}}})")
                   .merge_with(read(R"({"microphone":{"sendSettings":{"channelConfig":"mono"}}})"));
  EXPECT_EQ(as_user_facing(audio)["microphone"]["sendSettings"],
            json::parse(R"({"channelConfig":"mono"})"));
}

// A misspelt member of an encoding ({"maxBitrat": 50000}) was dropped and the encoding stored
// empty as a success; "L9T9" was stored as a scalability mode; every refusal read "Invalid
// custom video encodings setting" without saying which quality or what was wrong.
TEST(PublishingSettingsTest, EncodingRefusalsNameTheQualityAndTheSetting) {
  // Rules the rows trace: `low` is required, `high` needs `medium`, an empty object is a valid
  // encoding but null is not, and scalabilityMode is limited to L1T1, L1T2 and L1T3. A refusal
  // inside an encoding names the quality before the reason.
  struct Case {
    const char* input;
    const char* message;  // after "Invalid custom video encodings setting: "; null: accepted
  } cases[] = {
      {R"({"low":{"maxBitrat":50000}})",
       R"(`low`: Object contains unknown keys: ["maxBitrat"]. Allowed keys: ["active", "ssrc", )"
       R"("rid", "codecPayloadType", "rtx", "dtx", "scalabilityMode", "scaleResolutionDownBy", )"
       R"("maxBitrate", "maxFramerate", "adaptivePtime", "priority", "networkPriority"])"},
      {R"({"low":{},"medium":{"scalabilityMode":"L9T9"}})",
       R"(`medium`: `scalabilityMode` must be one of 'L1T1', 'L1T2', 'L1T3', got "L9T9")"},
      {R"({"low":{"scalabilityMode":"nope"}})",
       R"(`low`: `scalabilityMode` must be one of 'L1T1', 'L1T2', 'L1T3', got "nope")"},
      {R"({"low":{"maxBitrate":"fast"}})", "`low`: "},
      {R"({"low":null})", "`low`: not an object, got Null"},
      {R"({"low":{},"medium":{},"high":null})", "`high`: not an object, got Null"},
      {R"({"ultra":{}})", R"("ultra" is not one of 'low', 'medium', 'high')"},
      {R"({"medium":{"maxBitrate":1}})",
       "`low` is required in every update (with `medium` and `high` optional)"},
      {"{}", "`low` is required in every update (with `medium` and `high` optional)"},
      {R"({"low":{},"high":{}})", "`high` is given without `medium`"},
      {R"({"low":{"scalabilityMode":"L1T3","maxBitrate":1},"medium":{"scalabilityMode":"L1T1"}})",
       nullptr},
      {R"({"low":{},"medium":{},"high":{"scalabilityMode":"L1T2"}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_custom_video_encodings(json::parse(c.input));
    if (c.message == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, so this tests a prefix. That lets the row
    // for "maxBitrate":"fast" pin the quality and leave the rest of the text open.
    EXPECT_EQ(r.error().message.rfind(
                  std::string("Invalid custom video encodings setting: ") + c.message, 0),
              0u)
        << r.error().message;
  }
}

// Unknown keys of the microphone's send settings were ignored, unlike those of every other
// settings object the docs list: {"bitrat": 32000} changed nothing and raised nothing.
TEST(PublishingSettingsTest, AudioSendSettingsRefuseUnknownKeys) {
  auto r = read_publishing_settings(
      json::parse(R"({"microphone":{"sendSettings":{"channelConfig":"mono","bitrat":32000}}})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            R"(`sendSettings` is not a valid object: Object contains unknown keys: ["bitrat"]. )"
            R"(Allowed keys: ["channelConfig", "bitrate"])");
  // The same two keys spelled correctly pass, so the refusal above comes from `bitrat` alone.
  EXPECT_TRUE(read_publishing_settings(
                  json::parse(R"({"microphone":{"sendSettings":{"channelConfig":"stereo",)"
                              R"("bitrate":64000}}})"))
                  .ok());
}

TEST(PublishingSettingsTest, SpelledOutDefaultsCountAsNoChange) {
  auto stored = read("{}");
  // These values and the "speech" preset are the effective defaults, so the settings compare equal
  // although the fields now hold values. Turning the camera off does change an effective value.
  auto explicit_defaults = stored.merge_with(read(R"({"camera":{"isPublishing":true,
      "sendSettings":{"maxQuality":"high","preferredCodec":"VP8","allowAdaptiveLayers":true}},
      "microphone":{"sendSettings":"speech"}})"));
  EXPECT_EQ(stored, explicit_defaults);
  EXPECT_NE(stored, stored.merge_with(read(R"({"camera":{"isPublishing":false}})")));
}

TEST(PublishingSettingsTest, EncodingsToRtpParametersAndLayers) {
  auto s = read(
      R"({"camera":{"sendSettings":{"encodings":{"medium":{"maxBitrate":2},"low":{"rid":"l"}}}}})");
  // make_value fills an open field with its default, so the chain reaches the encodings whichever
  // levels were given.
  auto encodings = s.camera.make_value().send_settings.make_value().encodings.make_value();
  auto vec = encodings.to_encodings_vec();
  // Only the two given qualities appear, lowest first: `low` comes out at index 0 though it is
  // written second in the JSON.
  ASSERT_EQ(vec.size(), 2u);
  EXPECT_EQ(vec[0].rid, "l");
  EXPECT_EQ(vec[1].max_bitrate, 2u);

  // The mode needs no qualities from the host: it yields a single encoding, whose L1T2 means one
  // spatial and two temporal layers.
  auto hevc = CustomVideoEncodingsMode{}.to_encodings_vec();
  ASSERT_EQ(hevc.size(), 1u);
  EXPECT_EQ(hevc[0].scalability_mode, "L1T2");
  EXPECT_EQ(hevc[0].max_bitrate, 400000u);

  // Layer numbers start at 0 for low, so the three qualities end at 2.
  EXPECT_EQ(to_layer(VideoQualitySetting::Low), Layer(0));
  EXPECT_EQ(to_layer(VideoQualitySetting::High), Layer(2));
  EXPECT_EQ(read("{}").camera.make_value().send_settings.make_value().max_quality.make_value(),
            VideoQualitySetting::High);
}

}  // namespace
}  // namespace ploxa::api_settings
