/*
 * Covers the device manager as a registry of named virtual devices and as the switch that picks
 * the active speaker and microphone. Cameras work from the start, but audio devices and the device
 * list need an audio device module, which is built from the WebRTC context's factory. One group of
 * tests therefore runs on a bare manager and the other on a fixture that sets up context, manager
 * and module in that order. The last test follows samples from a microphone write through the
 * engine to a sink on a user media track.
 */
#include "ploxa/devices/device_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "ploxa/devices/user_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::devices {
namespace {

TEST(DeviceManagerTest, CamerasAreFoundByNameAndReplacedByName) {
  auto manager = PloxaDeviceManager::Create();
  auto first = manager->CreateCameraDevice("zeta", 64, 48, "RGBA");
  manager->CreateCameraDevice("alpha", 32, 24, "I420");
  auto second = manager->CreateCameraDevice("zeta", 128, 96, "BGRA");
  auto found = manager->FindCameraDevice("zeta");
  ASSERT_TRUE(found.has_value());
  // While first is still held, second cannot share its address, so comparing pointers really tells
  // the old camera from its replacement.
  EXPECT_EQ(found->get(), second.get());
  EXPECT_EQ((*found)->width(), 128);
  // Names are matched with their case.
  EXPECT_FALSE(manager->FindCameraDevice("Zeta").has_value());
}

// Devices asked for before the audio device module existed came back as null handles.
TEST(DeviceManagerTest, WithoutAModuleAudioDevicesAreRefusedAndNothingIsListed) {
  auto manager = PloxaDeviceManager::Create();
  manager->CreateCameraDevice("cam", 64, 48, "RGBA");
  EXPECT_EQ(manager->EnumeratedDevices(), "[]") << "no list at all, cameras or not";
  auto speaker = manager->CreateSpeakerDevice("spk", 48000, 2, false);
  ASSERT_FALSE(speaker.ok());
  EXPECT_EQ(speaker.error().message,
            "no audio device module: create it before its speakers and microphones");
  // From here on the refusals come as a failed result, false or an empty optional, depending on
  // the call; none hands out a null device.
  EXPECT_FALSE(manager->CreateMicrophoneDevice("mic", 48000, 1, false).ok());
  EXPECT_FALSE(manager->SelectSpeakerDevice("spk"));
  EXPECT_FALSE(manager->SelectMicrophoneDevice("mic"));
  EXPECT_FALSE(manager->GetSelectedSpeakerDevice().has_value());
  EXPECT_FALSE(manager->RecordingSource().has_value());
}

class DeviceManagerWithModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = webrtc::WebRtcContext::create({});
    // Index 0 of the variant holds the context; any other alternative means creation failed, and
    // the std::get below would throw.
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    manager = PloxaDeviceManager::Create();
    ASSERT_NE(manager->CreateAudioDeviceModule(context->factory()), nullptr);
  }
  // Drops the manager while the context its module was built from still exists. The member order
  // gives the same guarantee, since members are destroyed in reverse.
  void TearDown() override { manager = {}; }

  std::unique_ptr<webrtc::WebRtcContext> context;
  webrtc::ScopedRefPtr<PloxaDeviceManager> manager;
};

TEST_F(DeviceManagerWithModuleTest, ListsSpeakersMicrophonesThenCamerasByName) {
  manager->CreateCameraDevice("cam", 64, 48, "RGBA");
  EXPECT_EQ(manager->EnumeratedDevices(),
            R"([{"deviceId":"cam","groupId":"cam","kind":"videoinput","label":"cam"}])");
  // Devices are created here in the reverse of the listed order, cameras first and the speaker
  // last, and a-cam after cam. The expected text thus proves grouping by kind and sorting by name,
  // not creation order.
  manager->CreateCameraDevice("a-cam", 64, 48, "RGBA");
  ASSERT_TRUE(manager->CreateMicrophoneDevice("mic", 48000, 1, false).ok());
  ASSERT_TRUE(manager->CreateSpeakerDevice("spk", 48000, 2, false).ok());
  EXPECT_EQ(manager->EnumeratedDevices(),
            R"([{"deviceId":"spk","groupId":"spk","kind":"audiooutput","label":"spk"},)"
            R"({"deviceId":"mic","groupId":"mic","kind":"audioinput","label":"mic"},)"
            R"({"deviceId":"a-cam","groupId":"a-cam","kind":"videoinput","label":"a-cam"},)"
            R"({"deviceId":"cam","groupId":"cam","kind":"videoinput","label":"cam"}])");
}

TEST_F(DeviceManagerWithModuleTest, SwitchingSpeakersKeepsAudioFlowingOnTheNewOne) {
  auto first = manager->CreateSpeakerDevice("one", 48000, 2, false).value();
  auto second = manager->CreateSpeakerDevice("two", 16000, 1, false).value();
  ASSERT_TRUE(manager->SelectSpeakerDevice("one"));
  EXPECT_EQ(manager->GetSelectedSpeakerDevice()->get(), first.get());
  // Selecting a speaker moves the running state along with the choice, so one speaker has to be
  // playing before the switch for the second to be started by it.
  ASSERT_EQ(first->Start(), 0);
  ASSERT_TRUE(manager->SelectSpeakerDevice("two"));
  EXPECT_FALSE(first->Started());
  EXPECT_TRUE(second->Started()) << "audio was flowing, so the new speaker starts";
  // An unknown name fails and leaves no speaker running.
  EXPECT_FALSE(manager->SelectSpeakerDevice("three"));
  EXPECT_FALSE(first->Started());
  EXPECT_FALSE(second->Started());
}

// Counts what reaches an audio track, from the engine's threads.
class FrameCounter : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const webrtc::AudioChunk& chunk) override {
    std::lock_guard lock(mutex_);
    // Silence can reach the track between writes. Counting only chunks that start with the test's
    // value keeps those zeros out of the total.
    if (chunk.samples[0] == 1000) frames_ += chunk.frames;
    changed_.notify_all();
  }
  bool wait_for(std::size_t frames) {
    std::unique_lock lock(mutex_);
    // A false result means five seconds passed without enough matching frames.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_ >= frames; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t frames_ = 0;
};

TEST_F(DeviceManagerWithModuleTest, UserMediaTracksCarryWhatTheNamedMicrophoneRecords) {
  auto microphone = manager->CreateMicrophoneDevice("mic", 48000, 1, false).value();
  auto stream = webrtc_ploxa_device_manager_get_user_media(
      manager.get(), context->factory().get(), R"({"audio":{"deviceId":{"exact":"mic"}}})");
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->get_audio_tracks().size(), 1U);
  // No test code selected the microphone: asking for user media with its exact id did that.
  EXPECT_EQ(manager->GetSelectedMicrophoneDevice()->get(), microphone.get());
  FrameCounter counter;
  auto* track = static_cast<webrtc::AudioTrack*>(stream->get_audio_tracks()[0].get());
  track->AddSink(&counter);
  // 1440 mono frames at 48000 Hz make three whole 10 ms chunks, so no padding follows. The
  // constraints ask for no processing, and the counter relies on the value 1000 arriving
  // unchanged.
  std::vector<std::int16_t> samples(1440, 1000);  // 30 ms
  auto written =
      microphone->WriteFrames(samples.data(), samples.size() * 2, 1440, 0, nullptr, nullptr);
  ASSERT_TRUE(written.ok()) << written.error().message;
  // A written chunk still has to travel through the engine's threads, so the count is waited for
  // even though the write has returned.
  EXPECT_TRUE(counter.wait_for(1440));
  // The counter is destroyed before the stream that owns the track, so it must be detached first.
  track->RemoveSink(&counter);
}

}  // namespace
}  // namespace ploxa::devices
