/*
 * Drives the audio device module directly, with no peer connection. A transport registered with
 * the module fills the playout on request and collects what was recorded, while the test acts as
 * the host, reading from a virtual speaker and writing to a virtual microphone. The audio tests
 * keep one order: register the transport, Init, create devices, select them, then initialise and
 * start each direction. Refusals are return codes of -1 from the module's calls, and error results
 * from device creation.
 */
#include "ploxa/devices/audio_device_module.h"

#include <gtest/gtest.h>

#include <future>

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;

TEST(AudioDeviceModule, AnswersQueriesBeforeInit) {
  auto module = PloxaAudioDeviceModule::Create();
  // No value before Init is distinct from "[]", which an initialised module without devices
  // answers.
  EXPECT_FALSE(module->EnumeratedDevices().has_value());
  EXPECT_EQ(module->PlayoutDevices(), -1);
  EXPECT_EQ(module->RecordingDevices(), -1);
  PloxaAudioDeviceModule::AudioLayer layer{};
  EXPECT_EQ(module->ActiveAudioLayer(&layer), 0);
  EXPECT_EQ(module->InitPlayout(), -1);
  EXPECT_EQ(module->StartPlayout(), -1);
  EXPECT_EQ(module->SetPlayoutDevice("spk"), -1);
  EXPECT_FALSE(module->Playing());
}

// A device made before its module existed came back as a null handle.
TEST(AudioDeviceModule, DevicesWithoutAModuleAreAnError) {
  auto speaker = create_virtual_speaker_device(nullptr, "spk", 48000, 2, false);
  ASSERT_FALSE(speaker.ok());
  EXPECT_EQ(speaker.error().message,
            "no audio device module: create it before its speakers and microphones");
  EXPECT_FALSE(create_virtual_microphone_device(nullptr, "mic", 48000, 1, false).ok());
  // Create is enough for making devices; Init has not run here.
  auto module = PloxaAudioDeviceModule::Create();
  EXPECT_TRUE(create_virtual_speaker_device(module.get(), "spk", 48000, 2, false).ok());
  // Apart from the name, only the rate differs from the accepted speaker above, so the rate is
  // what gets refused. 44100 is accepted in the format test further down.
  EXPECT_FALSE(create_virtual_speaker_device(module.get(), "bad", 44110, 2, false).ok());
}

TEST(AudioDeviceModule, ListsAndSelectsDevicesByIndexAndName) {
  auto module = PloxaAudioDeviceModule::Create();
  ASSERT_EQ(module->Init(), 0);
  EXPECT_EQ(module->EnumeratedDevices(), "[]");
  // The explicit type picks the overload that takes an index; a string picks the one that takes a
  // name. With no devices even index 0 is out of range.
  EXPECT_EQ(module->SetPlayoutDevice(std::uint16_t{0}), -1);
  auto first = module->CreateSpeakerDevice("spk", 48000, 1, false).value();
  EXPECT_EQ(module->SetPlayoutDevice(std::uint16_t{1}), -1);
  EXPECT_EQ(module->GetSelectedSpeakerDevice(), nullptr) << "a failed selection changes nothing";
  // A duplicate name is allowed, even with another format. Both entries then carry the same
  // deviceId, so selecting by name cannot reach this one.
  auto second = module->CreateSpeakerDevice("spk", 16000, 2, false).value();
  auto mic = module->CreateMicrophoneDevice("mic", 48000, 1, false).value();
  // Compared as text, so the order of keys and of devices matters too.
  EXPECT_EQ(module->EnumeratedDevices(),
            R"([{"deviceId":"spk","groupId":"spk","kind":"audiooutput","label":"spk"},)"
            R"({"deviceId":"spk","groupId":"spk","kind":"audiooutput","label":"spk"},)"
            R"({"deviceId":"mic","groupId":"mic","kind":"audioinput","label":"mic"}])");
  EXPECT_EQ(module->SetPlayoutDevice("spk"), 0);
  EXPECT_EQ(module->GetSelectedSpeakerDevice(), first.get()) << "the first of that name";
  EXPECT_EQ(module->SetPlayoutDevice("none"), -1);
  EXPECT_EQ(module->GetSelectedSpeakerDevice(), first.get());
  EXPECT_EQ(module->SetRecordingDevice("mic"), 0);
  EXPECT_EQ(module->GetSelectedMicrophoneDevice(), mic.get());
  EXPECT_EQ(module->PlayoutDevices(), 2);
  EXPECT_EQ(module->RecordingDevices(), 1);
}

TEST(AudioDeviceModule, LongDeviceNamesAreCutAndTerminated) {
  auto module = PloxaAudioDeviceModule::Create();
  ASSERT_EQ(module->Init(), 0);
  // The returned handle is dropped at once, yet the device can still be looked up by index below:
  // its listing does not depend on the caller holding it.
  ASSERT_TRUE(module->CreateSpeakerDevice(std::string(200, 'x'), 48000, 2, false).ok());
  char name[PloxaAudioDeviceModule::kDeviceNameSize];
  char guid[PloxaAudioDeviceModule::kDeviceNameSize];
  // Filled with a non-zero byte so that the terminator checked below must have been written by the
  // call.
  std::fill(std::begin(guid), std::end(guid), 'g');
  ASSERT_EQ(module->PlayoutDeviceName(0, name, guid), 0);
  // Building the string reads up to the terminator, so this checks both the cut and the ending:
  // 200 characters become 127 plus a zero.
  EXPECT_EQ(std::string(name), std::string(127, 'x'));
  EXPECT_EQ(guid[0], '\0');
  EXPECT_EQ(module->PlayoutDeviceName(1, name, guid), -1);
  EXPECT_EQ(module->PlayoutDeviceName(0, nullptr, guid), -1);
}

TEST(AudioDeviceModule, StereoFollowsTheSelectedDeviceUntilPlayoutIsInitialised) {
  auto module = PloxaAudioDeviceModule::Create();
  ASSERT_EQ(module->Init(), 0);
  // Starts as true so that the false expected for the mono speaker can only come from the call.
  bool stereo = true;
  EXPECT_EQ(module->StereoPlayoutIsAvailable(&stereo), -1) << "no speaker selected";
  ASSERT_TRUE(module->CreateSpeakerDevice("mono", 48000, 1, false).ok());
  ASSERT_EQ(module->SetPlayoutDevice("mono"), 0);
  EXPECT_EQ(module->StereoPlayoutIsAvailable(&stereo), 0);
  EXPECT_FALSE(stereo);
  // Asking for stereo on a mono speaker succeeds but leaves the buffer at one channel. After
  // InitPlayout the same request is refused.
  EXPECT_EQ(module->SetStereoPlayout(true), 0);
  EXPECT_EQ(module->audio_device_buffer()->PlayoutChannels(), 1U);
  ASSERT_EQ(module->InitPlayout(), 0);
  EXPECT_EQ(module->SetStereoPlayout(true), -1);
}

// A constant playout signal: 1000 left and 3000 right in stereo, their mean in mono.
class ToneTransport : public AudioTransport {
 public:
  void RecordedDataIsAvailable(const std::int16_t* samples, std::size_t frames,
                               std::size_t channels, std::uint32_t sample_rate) override {
    // The first sample stands for the whole chunk, which is enough when the test writes a constant
    // signal. Readers pick the fields by position: sample, frames, channels, rate.
    recorded.push({samples[0], frames, channels, sample_rate});
  }
  void NeedMorePlayData(std::size_t frames, std::size_t channels, std::uint32_t,
                        std::int16_t* out) override {
    // Samples are interleaved, so even indexes are left and odd ones right: two stereo frames give
    // 1000, 3000, 1000, 3000.
    for (std::size_t i = 0; i < frames * channels; ++i)
      out[i] = channels == 1 ? 2000 : (i % 2 == 0 ? 1000 : 3000);
  }
  CppQueue<std::tuple<std::int16_t, std::size_t, std::size_t, std::uint32_t>> recorded;
};

TEST(AudioDeviceModule, PlaysOutToTheSelectedSpeakerAndRecordsTheSelectedMicrophone) {
  // Declared before the module so that it is destroyed after it; the module is given only a
  // pointer.
  ToneTransport transport;
  auto module = PloxaAudioDeviceModule::Create();
  ASSERT_EQ(module->RegisterAudioCallback(&transport), 0);
  ASSERT_EQ(module->Init(), 0);
  auto speaker = module->CreateSpeakerDevice("spk", 24000, 1, false).value();
  auto mic = module->CreateMicrophoneDevice("mic", 16000, 1, false).value();
  ASSERT_EQ(module->SetPlayoutDevice("spk"), 0);
  ASSERT_EQ(module->SetRecordingDevice("mic"), 0);
  ASSERT_EQ(module->InitPlayout(), 0);
  ASSERT_EQ(module->StartPlayout(), 0);
  EXPECT_EQ(module->StartPlayout(), 0) << "already playing";
  EXPECT_TRUE(module->Playing());
  EXPECT_EQ(module->SetPlayoutDevice("spk"), -1) << "not while playing";
  std::vector<std::int16_t> out(240 * 5);
  // Room is passed in bytes and the request in frames: 1200 mono frames are 2400 bytes, or 50 ms
  // at 24000 Hz. The result counts frames.
  auto read = speaker->ReadAudioFramesBlock(out.data(), out.size() * 2, 240 * 5);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 1200U);
  EXPECT_NEAR(out.back(), 2000, 5) << "the mono average of the playout";

  // Each direction needs its own initialisation; the earlier InitPlayout does not cover recording.
  EXPECT_EQ(module->StartRecording(), -1) << "not initialised";
  ASSERT_EQ(module->InitRecording(), 0);
  ASSERT_EQ(module->StartRecording(), 0);
  EXPECT_TRUE(module->Recording());
  std::vector<std::int16_t> samples(160, 77);
  // 160 frames of 16-bit mono are 320 bytes, 10 ms at 16000 Hz. The null pointers mean no
  // completion callback is wanted.
  ASSERT_TRUE(mic->WriteFrames(samples.data(), 320, 160, 0, nullptr, nullptr).ok());
  bool heard = false;
  // Chunks without the written value may come first, so they are skipped, though their format must
  // still match. A pop that times out ends the loop with nothing heard.
  while (auto chunk = transport.recorded.blocking_pop_for(10000)) {
    EXPECT_EQ(std::get<1>(*chunk), 160U);
    EXPECT_EQ(std::get<3>(*chunk), 16000U);
    if (std::get<0>(*chunk) == 77) {
      heard = true;
      break;
    }
  }
  EXPECT_TRUE(heard);
  EXPECT_EQ(module->StopRecording(), 0);
  EXPECT_FALSE(module->Recording());
  EXPECT_EQ(module->StopPlayout(), 0);
  // Stopping the playout also stops the selected speaker.
  EXPECT_FALSE(speaker->Started());
  EXPECT_EQ(module->Terminate(), 0);
  EXPECT_EQ(module->GetSelectedSpeakerDevice(), nullptr);
  module->RegisterAudioCallback(nullptr);
}

// Records the format of every playout pull.
class FormatTransport : public ToneTransport {
 public:
  void NeedMorePlayData(std::size_t frames, std::size_t channels, std::uint32_t rate,
                        std::int16_t* out) override {
    // The base class fills the buffer, so the signal stays the same while the format is noted.
    ToneTransport::NeedMorePlayData(frames, channels, rate, out);
    pulls.push({frames, channels, rate});
  }
  CppQueue<std::tuple<std::size_t, std::size_t, std::uint32_t>> pulls;
};

// The mix is pulled in the selected speaker's own rate and channels: pulling at a fixed
// higher rate cost a resampling of every received stream and another one in the speaker.
TEST(AudioDeviceModule, PlayoutIsPulledInTheSelectedSpeakersFormat) {
  struct Row {
    std::uint32_t rate;
    std::uint8_t channels;
  } rows[] = {{48000, 1}, {48000, 2}, {16000, 1}, {44100, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.rate) + " Hz, " + std::to_string(row.channels));
    // A new transport for each row keeps the first queued pull from belonging to an earlier
    // format.
    FormatTransport transport;
    auto module = PloxaAudioDeviceModule::Create();
    module->RegisterAudioCallback(&transport);
    ASSERT_EQ(module->Init(), 0);
    auto speaker = module->CreateSpeakerDevice("spk", row.rate, row.channels, false).value();
    ASSERT_EQ(module->SetPlayoutDevice("spk"), 0);
    ASSERT_EQ(module->InitPlayout(), 0);
    ASSERT_EQ(module->StartPlayout(), 0);
    // Room for three 10 ms chunks: at 44100 Hz stereo that is 441 * 2 * 3 = 2646 samples, read as
    // 1323 frames.
    std::vector<std::int16_t> out(row.rate / 100 * row.channels * 3);
    ASSERT_TRUE(speaker->ReadAudioFramesBlock(out.data(), out.size() * 2, row.rate / 100 * 3).ok());
    module->StopPlayout();
    module->RegisterAudioCallback(nullptr);
    // No waiting is needed: the read that has just returned was filled by pulls already queued.
    auto pull = transport.pulls.blocking_pop_for(0);
    ASSERT_TRUE(pull);
    EXPECT_EQ(*pull,
              std::make_tuple(std::size_t{row.rate / 100}, std::size_t{row.channels}, row.rate));
    // Compared exactly, because any conversion on the way could alter the constant. The last
    // stereo sample is a right one, hence 3000.
    EXPECT_EQ(out.back(), row.channels == 1 ? 2000 : 3000) << "unconverted";
  }
}

TEST(AudioDeviceModule, SwitchesSpeakersWhileAudioFlows) {
  ToneTransport transport;
  auto module = PloxaAudioDeviceModule::Create();
  module->RegisterAudioCallback(&transport);
  ASSERT_EQ(module->Init(), 0);
  auto a = module->CreateSpeakerDevice("a", 48000, 2, false).value();
  auto b = module->CreateSpeakerDevice("b", 48000, 2, false).value();
  ASSERT_EQ(module->SetPlayoutDevice("a"), 0);
  ASSERT_EQ(module->InitPlayout(), 0);
  ASSERT_EQ(module->StartPlayout(), 0);
  // Selecting a speaker is refused while playing. Stopping just the device allows the change, and
  // StartPlayoutDevice then resumes on the new speaker without another InitPlayout.
  ASSERT_EQ(module->StopPlayoutDevice(), 0);
  ASSERT_EQ(module->SetPlayoutDevice("b"), 0);
  ASSERT_EQ(module->StartPlayoutDevice(), 0);
  EXPECT_FALSE(a->Started());
  EXPECT_TRUE(b->Started());
  std::vector<std::int16_t> out(960);
  // One 10 ms chunk: 480 stereo frames are 960 samples or 1920 bytes, and the result is again in
  // frames.
  auto read = b->ReadAudioFramesBlock(out.data(), 1920, 480);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 480U);
  module->StopPlayout();
  module->RegisterAudioCallback(nullptr);
}

}  // namespace
}  // namespace ploxa::devices
