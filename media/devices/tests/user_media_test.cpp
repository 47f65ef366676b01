/*
 * Turns constraint texts into media streams and checks which tracks come out, which source each
 * one hangs on and which processing options it carries. The first tests share a fixture with a
 * context, a manager and one camera named "cam", but no audio device module. Constraints that
 * select nothing still give a stream, just an empty one, while a null text gives none. The last
 * test leaves the fixture aside and feeds a microphone source by hand to see that it forwards its
 * recording and lets go of it.
 */
#include "ploxa/devices/user_media.h"

#include <gtest/gtest.h>

#include <set>
#include <variant>

#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::devices {
namespace {

class UserMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = webrtc::WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    manager = PloxaDeviceManager::Create();
    camera = manager->CreateCameraDevice("cam", 64, 48, "RGBA");
  }

  // Takes a raw pointer so that a test can also pass null, for which the returned stream is null
  // too.
  webrtc::MediaStream user_media(const char* text) {
    return webrtc_ploxa_device_manager_get_user_media(manager.get(), context->factory().get(),
                                                      text);
  }

  std::unique_ptr<webrtc::WebRtcContext> context;
  webrtc::ScopedRefPtr<PloxaDeviceManager> manager;
  webrtc::ScopedRefPtr<PloxaVirtualCameraDevice> camera;
};

TEST_F(UserMediaTest, VideoTracksOpenOnTheNamedCameraOnly) {
  struct Case {
    const char* label;
    const char* constraints;
    std::size_t video_tracks;
  };
  // Only an exact device id, as a string or a list of one, opens the camera. The rest, broken JSON
  // included, end in an empty stream and not in an error, so a caller has to look at the tracks.
  const Case cases[] = {
      {"exact camera", R"({"video":{"deviceId":{"exact":"cam"}}})", 1},
      {"exact as a list of one", R"({"video":{"deviceId":{"exact":["cam"]}}})", 1},
      {"other members have no effect",
       R"({"video":{"deviceId":{"exact":"cam"},"width":{"exact":1920},"facingMode":{"exact":"user"}}})",
       1},
      {"ideal only", R"({"video":{"deviceId":{"ideal":"cam"}}})", 0},
      {"unknown camera", R"({"video":{"deviceId":{"exact":"other"}}})", 0},
      {"exact not a string", R"({"video":{"deviceId":{"exact":7}}})", 0},
      {"bare device id", R"({"video":{"deviceId":"cam"}})", 0},
      {"video true", R"({"video":true})", 0},
      {"empty object", "{}", 0},
      {"an array", "[1,2]", 0},
      {"not JSON", "{\"video\":", 0},
  };
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto stream = user_media(c.constraints);
    ASSERT_TRUE(stream);
    // Stream and track ids go into one set that lives across the cases, so a repeat within either
    // kind or between the two makes insert report false.
    EXPECT_TRUE(ids.insert(stream->id()).second) << "stream ids are fresh";
    const auto tracks = stream->get_video_tracks();
    ASSERT_EQ(tracks.size(), c.video_tracks);
    EXPECT_TRUE(stream->get_audio_tracks().empty());
    if (!tracks.empty()) {
      EXPECT_TRUE(ids.insert(tracks[0]->id()).second) << "track ids are fresh";
      auto* video = static_cast<webrtc::VideoTrack*>(tracks[0].get());
      // The track must share the camera's own source; a copy or a new source would not carry what
      // the camera is fed.
      EXPECT_EQ(video->source().get(), camera->VideoTrackSource().get());
    }
  }
  EXPECT_FALSE(user_media(nullptr));
  auto without_manager = webrtc_ploxa_device_manager_get_user_media(
      nullptr, context->factory().get(), R"({"video":{"deviceId":{"exact":"cam"}}})");
  // Without a manager the request still yields a stream, even though the constraints name a camera
  // that exists.
  ASSERT_TRUE(without_manager);
  EXPECT_TRUE(without_manager->get_tracks().empty());
}

TEST_F(UserMediaTest, AudioTracksCarryTheProcessingTheConstraintsAskFor) {
  struct Case {
    const char* label;
    const char* audio;
    bool track;
    AudioProcessingOptions options;
  };
  // A flag counts when its exact or ideal member is a JSON boolean. Exact wins even when it is
  // false, so {"exact":false,"ideal":true} leaves echo cancellation off. A bare true or a 1
  // changes nothing. The first option is echo cancellation, as the "ideal alone" case shows, and
  // the fourth stays false even with all three flags on.
  const Case cases[] = {
      {"no flags: everything off", R"({"deviceId":{"exact":"mic"}})", true, {}},
      {"exact wins over ideal",
       R"({"deviceId":{"exact":"mic"},"echoCancellation":{"exact":false,"ideal":true}})",
       true,
       {}},
      {"ideal alone",
       R"({"deviceId":{"exact":"mic"},"echoCancellation":{"ideal":true}})",
       true,
       {true, false, false, false}},
      {"a bare true is not a constraint",
       R"({"deviceId":{"exact":"mic"},"autoGainControl":true})",
       true,
       {}},
      {"a flag of another JSON type",
       R"({"deviceId":{"exact":"mic"},"noiseSuppression":{"exact":1}})",
       true,
       {}},
      {"all three on",
       R"({"deviceId":{"exact":"mic"},"autoGainControl":{"exact":true},)"
       R"("echoCancellation":{"exact":true},"noiseSuppression":{"ideal":true}})",
       true,
       {true, true, true, false}},
      {"no device id: no track", R"({"echoCancellation":{"exact":true}})", false, {}},
      {"device id with ideal only", R"({"deviceId":{"ideal":"mic"}})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = std::string(R"({"audio":)") + c.audio + "}";
    auto stream = user_media(text.c_str());
    ASSERT_TRUE(stream);
    const auto tracks = stream->get_audio_tracks();
    // The fixture has no microphone called "mic", yet naming it exactly is enough for a track.
    // Video differs: an unknown camera gives none.
    ASSERT_EQ(tracks.size(), c.track ? 1U : 0U);
    if (!c.track) continue;
    auto* audio = static_cast<webrtc::AudioTrack*>(tracks[0].get());
    // The cast is checked because the options exist on this source type alone; a track on some
    // other source yields null and stops the test.
    auto* source = dynamic_cast<MicrophoneTrackSource*>(audio->source().get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->options(), c.options);
  }
}

TEST_F(UserMediaTest, BothTracksInOneStream) {
  // Each kind is picked by its own part of the constraints, so one request can open both.
  auto stream =
      user_media(R"({"video":{"deviceId":{"exact":"cam"}},"audio":{"deviceId":{"exact":"mic"}}})");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->get_video_tracks().size(), 1U);
  EXPECT_EQ(stream->get_audio_tracks().size(), 1U);
}

// Collects what reaches an audio track.
class ChunkCounter : public webrtc::AudioTrackSinkInterface {
 public:
  // Adds up without a lock, which suits the test below: it pushes and reads on one thread and
  // expects the frames to be there as soon as PushAudio returns.
  void OnData(const webrtc::AudioChunk& chunk) override { frames += chunk.frames; }
  std::size_t frames = 0;
};

TEST(MicrophoneTrackSourceTest, FollowsTheRecordingWhileItLives) {
  auto recording = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
  std::vector<std::int16_t> samples(480, 100);
  // The frame count equals the vector's size because the audio is mono. The chunk points into
  // samples, which therefore has to outlive both pushes.
  const webrtc::AudioChunk chunk{samples.data(), 48000, 1, samples.size()};
  ChunkCounter counter;
  {
    auto source =
        webrtc::make_ref_counted<MicrophoneTrackSource>(AudioProcessingOptions{}, recording);
    source->AddSink(&counter);
    recording->PushAudio(chunk);
    // Detached before the scope ends, so the second push checks that the recording no longer calls
    // into a source that is gone.
    source->RemoveSink(&counter);
  }
  // The released source no longer hangs off the recording.
  recording->PushAudio(chunk);
  // 480 is the first push alone; a second delivery would make it 960.
  EXPECT_EQ(counter.frames, 480U);
}

}  // namespace
}  // namespace ploxa::devices
