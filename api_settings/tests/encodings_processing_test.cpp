// The adaptive HEVC mode put into publishing and input settings.
#include <gtest/gtest.h>

#include "ploxa/api_settings/publishing/encodings_processing.h"

namespace ploxa::api_settings {
namespace {

using nlohmann::json;

// Key of the custom video entry that the mode owns: process_publishing_settings adds, replaces or
// removes it, and process_input_settings sets it whatever the host put there. The raw JSON in a
// test below spells it out again, so both spellings have to change together.
constexpr const char* kTrack = "custom-ploxa-video-adaptive-hevc";

// A failed read is reported without stopping the test, and empty settings come back so that
// value() is not asked of an error.
PloxaPublishingSettings read(const std::string& text) {
  auto r = read_publishing_settings(json::parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : PloxaPublishingSettings{};
}

// The camera's preferred codec as written, "unset" when it holds none.
std::string camera_codec(const PloxaPublishingSettings& settings) {
  // get() is null for an untouched field and for a "fromDefaults" reset, so both end as "unset".
  // Each level is tested before the next pointer is followed.
  const auto* camera = settings.camera.get();
  if (camera == nullptr || camera->send_settings.get() == nullptr) return "unset";
  const auto* codec = camera->send_settings.get()->preferred_codec.get();
  return codec ? std::string(codec_str(*codec)) : "unset";
}

// Two results are followed per row. The codec becomes H264 whenever the mode is on, even over a
// forced VP8, while the extra entry also needs an effective max quality of high: unset and
// "fromDefaults" count as high, medium and low do not. Without the mode the codec stays as written
// and a host entry under the key is taken out.
TEST(EncodingsProcessingTest, PublishingSettingsTable) {
  // Leaves sendSettings open, so each row appends further members and its own closing braces. The
  // "}}}" of the first row closes sendSettings, camera and the whole object.
  const std::string adaptive = R"("sendSettings":{"encodings":"adaptiveHEVC")";
  const std::string other = R"("other":{"isPublishing":false})";
  struct Case {
    const char* label;
    std::string input;
    bool extra_entry;
    std::string codec;  // the camera's codec afterwards
  };
  const std::vector<Case> cases = {
      {"mode without max quality", R"({"camera":{)" + adaptive + "}}}", true, "H264"},
      {"mode at high", R"({"camera":{)" + adaptive + R"(,"maxQuality":"high"}}})", true, "H264"},
      {"mode at medium", R"({"camera":{)" + adaptive + R"(,"maxQuality":"medium"}}})", false,
       "H264"},
      {"mode at low, host entry removed",
       R"({"camera":{)" + adaptive + R"(,"maxQuality":"low"}},"customVideo":{")" + kTrack +
           R"(":true,)" + other + "}}",
       false, "H264"},
      {"mode with maxQuality fromDefaults",
       R"({"camera":{)" + adaptive + R"(,"maxQuality":"fromDefaults"}}})", true, "H264"},
      {"mode overrides a forced VP8", R"({"camera":{)" + adaptive + R"(,"preferredCodec":"VP8"}}})",
       true, "H264"},
      {"set of encodings",
       R"({"camera":{"sendSettings":{"encodings":{"low":{"maxBitrate":1}},"preferredCodec":"VP8"}}})",
       false, "VP8"},
      {"encodings unset", R"({"camera":{"sendSettings":{"maxQuality":"high"}}})", false, "unset"},
      {"encodings fromDefaults", R"({"camera":{"sendSettings":{"encodings":"fromDefaults"}}})",
       false, "unset"},
      {"sendSettings fromDefaults, host entry removed",
       R"({"camera":{"sendSettings":"fromDefaults"},"customVideo":{")" + std::string(kTrack) +
           R"(":true}})",
       false, "unset"},
      {"camera unset", "{}", false, "unset"},
      {"camera fromDefaults", R"({"camera":"fromDefaults"})", false, "unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const PloxaPublishingSettings in = read(c.input);
    const PloxaPublishingSettings out = process_publishing_settings(in);
    EXPECT_EQ(out.custom_video.contains(kTrack), c.extra_entry);
    EXPECT_EQ(camera_codec(out), c.codec);
    // Everything else passes unchanged.
    EXPECT_TRUE(out.microphone == in.microphone);
    EXPECT_TRUE(out.screen_video == in.screen_video);
    // The mode's own key is skipped because its entry may change. at() throws for a missing name,
    // so a host entry that was lost fails the test as well as one that was altered.
    for (const auto& [name, entry] : in.custom_video) {
      if (name != kTrack) {
        EXPECT_TRUE(out.custom_video.at(name) == entry) << name;
      }
    }
    // Idempotent.
    EXPECT_TRUE(process_publishing_settings(out) == out);
    EXPECT_EQ(process_publishing_settings(out).custom_video.size(), out.custom_video.size());
  }
}

TEST(EncodingsProcessingTest, TheExtraTrackSendsH265AtHighQualityAndFollowsTheCamerasSwitch) {
  // The host's `true` asks for the entry to be published while the camera is off. The result is
  // off, so the host's entry is replaced and the camera's switch is taken over; the camera's
  // allowAdaptiveLayers is not.
  const auto out = process_publishing_settings(read(
      R"({"camera":{"isPublishing":false,"sendSettings":{"encodings":"adaptiveHEVC",)"
      R"("allowAdaptiveLayers":true}},"customVideo":{"custom-ploxa-video-adaptive-hevc":true}})"));
  ASSERT_TRUE(out.custom_video.contains(kTrack));
  EXPECT_EQ(as_user_facing(out.custom_video.at(kTrack).make_value()),
            json::parse(R"({"isPublishing":false,"sendSettings":{"allowAdaptiveLayers":false,)"
                        R"("encodings":{"high":{"maxBitrate":1000000,"maxFramerate":30.0,)"
                        R"("scaleResolutionDownBy":1.0}},"maxQuality":"high",)"
                        R"("preferredCodec":"H265"}})"));
  // The camera keeps its own switch, layers and the mode.
  const auto camera = as_user_facing(out)["camera"];
  EXPECT_EQ(camera["isPublishing"], false);
  EXPECT_EQ(camera["sendSettings"]["allowAdaptiveLayers"], true);
  EXPECT_EQ(camera["sendSettings"]["encodings"], "adaptiveHEVC");
  EXPECT_EQ(camera["sendSettings"]["preferredCodec"], "H264");
}

TEST(EncodingsProcessingTest, InputSettingsAlwaysCarryTheAdaptiveTrack) {
  PloxaInputSettingsUpdate update;
  // The id "h" must not survive: the entry comes out with the track id "null", which is a
  // four-letter text and not an absent track.
  update.custom_video.emplace(kTrack, MediaCustomInputSettingsUpdate::create_or_update({"h"}));
  update.custom_video.emplace("mine", MediaCustomInputSettingsUpdate::create_or_update({"m"}));
  update.custom_audio.emplace("voice", MediaCustomInputSettingsUpdate::remove());
  for (const auto& in : {PloxaInputSettingsUpdate{}, update}) {
    const auto out = process_input_settings(in);
    ASSERT_TRUE(out.custom_video.contains(kTrack));
    ASSERT_TRUE(out.custom_video.at(kTrack).track.has_value());
    EXPECT_EQ(out.custom_video.at(kTrack).track->id, "null");
    // The empty update grows from 0 entries to 1; the other already holds the key and stays at 2.
    EXPECT_EQ(out.custom_video.size(),
              in.custom_video.size() + (in.custom_video.contains(kTrack) ? 0 : 1));
    EXPECT_EQ(out.custom_audio.size(), in.custom_audio.size());
  }
  EXPECT_EQ(process_input_settings(update).custom_video.at("mine").track->id, "m");
}

}  // namespace
}  // namespace ploxa::api_settings
