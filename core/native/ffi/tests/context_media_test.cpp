// The context's track functions: registration by id, retained look-ups, release.
#include <cstdlib>

#include "host_harness.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native::ffi::testing {
namespace {

class ContextMediaTest : public ContextTest {
 protected:
  // A track registered the way a custom track is, with the host holding one reference.
  void* registered_track() {
    auto track = execution_context()->webrtc().factory()->CreateAudioTrack(
        webrtc::make_ref_counted<webrtc::PloxaAudioSource>());
    with_track_repository_mut(
        [&](webrtc::MediaStreamTrackRepository& repository) { repository.insert(track); });
    webrtc::RefCountInterface* object = track.get();
    object->AddRef();
    return object;
  }
};

TEST_F(ContextMediaTest, TracksAreFoundByIdUntilTheirRegistrationGoes) {
  void* track = registered_track();
  char* id = ploxa_core_context_custom_audio_track_id(track);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(id).size(), 36u);

  void* found = ploxa_core_context_track_retained(id);
  EXPECT_EQ(found, track);
  ploxa_core_context_track_release(found);

  ploxa_core_context_destroy_custom_audio_track(track);
  EXPECT_EQ(ploxa_core_context_track_retained(id), nullptr);
  ploxa_core_context_destroy_custom_audio_track(track);  // not registered: nothing happens
  std::free(id);
  ploxa_core_context_track_release(track);
}

TEST_F(ContextMediaTest, LookUpsOfUnknownOrUnreadableIdsAnswerNull) {
  EXPECT_EQ(ploxa_core_context_track_retained("no-such-track"), nullptr);
  EXPECT_EQ(ploxa_core_context_track_retained("\xff\xfe"), nullptr);
  EXPECT_EQ(ploxa_core_context_track_retained(nullptr), nullptr);
  EXPECT_EQ(ploxa_core_context_custom_video_track_id(nullptr), nullptr);
  // A pointer to something that is no track has no id.
  EXPECT_EQ(ploxa_core_context_custom_video_track_id(ploxa_core_context_peer_connection_factory()),
            nullptr);
}

TEST_F(ContextMediaTest, ThreadsAndFactoryAreBorrowedFromTheContext) {
  EXPECT_NE(ploxa_core_context_network_thread(), nullptr);
  EXPECT_NE(ploxa_core_context_signaling_thread(), nullptr);
  EXPECT_NE(ploxa_core_context_worker_thread(), nullptr);
  EXPECT_NE(ploxa_core_context_peer_connection_factory(), nullptr);
}

TEST(ContextMediaWithoutContextTest, GettersAnswerNull) {
  EXPECT_EQ(ploxa_core_context_network_thread(), nullptr);
  EXPECT_EQ(ploxa_core_context_peer_connection_factory(), nullptr);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

TEST_F(ContextMediaTest, CustomVideoTracksAreRegisteredForCalls) {
  void* source = ploxa_core_context_create_custom_video_source();
  ASSERT_NE(source, nullptr);
  void* track = ploxa_core_context_create_custom_video_track(source);
  ASSERT_NE(track, nullptr);
  char* id = ploxa_core_context_custom_video_track_id(track);
  ASSERT_NE(id, nullptr);
  void* found = ploxa_core_context_track_retained(id);
  EXPECT_EQ(found, track);
  ploxa_core_context_track_release(found);

  std::vector<std::uint8_t> rgba(4 * 2 * 4, 0x80);
  ploxa_core_context_custom_video_source_write_frame(source, rgba.data(), rgba.size(), 4, 2,
                                                     "RGBA");
  // Refused or dropped, never read past the buffer: too short, unknown format, odd case.
  ploxa_core_context_custom_video_source_write_frame(source, rgba.data(), 3, 4, 2, "RGBA");
  ploxa_core_context_custom_video_source_write_frame(source, rgba.data(), rgba.size(), 4, 2,
                                                     "rgba");
  ploxa_core_context_custom_video_source_write_frame(nullptr, rgba.data(), rgba.size(), 4, 2,
                                                     "RGBA");

  ploxa_core_context_destroy_custom_video_track(track);
  EXPECT_EQ(ploxa_core_context_track_retained(id), nullptr);
  std::free(id);
  ploxa_core_context_track_release(track);
  ploxa_core_context_track_release(source);
}

TEST_F(ContextMediaTest, DeviceManagerAndVirtualCameras) {
  void* manager = ploxa_core_context_create_device_manager();
  ASSERT_NE(manager, nullptr);
  char* devices = ploxa_core_context_device_manager_enumerated_devices(manager);
  ASSERT_NE(devices, nullptr);
  EXPECT_TRUE(nlohmann::json::parse(devices).is_array());
  std::free(devices);

  void* camera = ploxa_core_context_create_virtual_camera_device(manager, "cam0", 4, 2, "RGBA");
  ASSERT_NE(camera, nullptr);
  std::vector<std::uint8_t> rgba(4 * 2 * 4, 0x10);
  ploxa_core_context_virtual_camera_device_write_frame(camera, rgba.data(), rgba.size());
  ploxa_core_context_virtual_camera_device_write_frame(camera, rgba.data(), 1);  // refused

  // A NULL manager, or a pointer of another kind, is nothing to work on.
  EXPECT_EQ(ploxa_core_context_device_manager_enumerated_devices(nullptr), nullptr);
  EXPECT_EQ(ploxa_core_context_create_virtual_camera_device(camera, "x", 4, 2, "RGBA"), nullptr);
  ploxa_core_context_track_release(camera);
  ploxa_core_context_track_release(manager);
}

// Cameras of 0x240, 70000x1 or 2^31 x 2^31 were made without a word, and as the call's camera
// sent nothing: a size no encoder codes is refused when the camera is made.
TEST_F(ContextMediaTest, VirtualCamerasOfSizesNoEncoderCodesAreRefused) {
  void* manager = ploxa_core_context_create_device_manager();
  ASSERT_NE(manager, nullptr);
  struct Row {
    std::uint32_t width;
    std::uint32_t height;
    bool made;
  };
  const Row rows[] = {
      {0, 240, false},    {320, 0, false},    {70000, 1, false}, {1u << 31, 1u << 31, false},
      {16384, 16, false}, {16, 16384, false}, {1, 1, true},      {16383, 16, true},
      {640, 480, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    void* camera = ploxa_core_context_create_virtual_camera_device(manager, "sized", row.width,
                                                                   row.height, "RGBA");
    EXPECT_EQ(camera != nullptr, row.made);
    if (camera != nullptr) ploxa_core_context_track_release(camera);
  }
  ploxa_core_context_track_release(manager);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

TEST_F(ContextMediaTest, CustomAudioSourcesTracksAndVoiceActivity) {
  void* source = ploxa_core_context_create_custom_audio_source_with_silence(48000, 1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(ploxa_core_context_create_custom_audio_source_with_silence(44101, 1), nullptr);
  void* track = ploxa_core_context_create_custom_audio_track(source);
  ASSERT_NE(track, nullptr);
  char* id = ploxa_core_context_custom_audio_track_id(track);
  void* found = ploxa_core_context_track_retained(id);
  EXPECT_EQ(found, track);
  ploxa_core_context_track_release(found);

  std::vector<std::int16_t> samples(480, 0);
  ploxa_core_context_custom_audio_source_write_frames(source, samples.data(), 16, 48000, 1, 480);
  EXPECT_EQ(ploxa_core_context_custom_audio_source_write_frames_sync(source, samples.data(), 16,
                                                                     48000, 1, 480),
            480);
  EXPECT_EQ(ploxa_core_context_custom_audio_source_write_frames_sync(nullptr, samples.data(), 16,
                                                                     48000, 1, 480),
            0);

  void* vad = ploxa_core_context_create_vad(1000, 16000, 1);
  ASSERT_NE(vad, nullptr);
  std::vector<std::int16_t> silence(160, 0);
  const float probability = ploxa_core_context_vad_analyze(vad, silence.data(), silence.size());
  EXPECT_GE(probability, 0.0f);
  EXPECT_LT(probability, 0.5f);
  EXPECT_EQ(ploxa_core_context_vad_analyze(nullptr, silence.data(), silence.size()), 0.0f);
  EXPECT_EQ(ploxa_core_context_create_vad(15, 16000, 1), nullptr);  // not a multiple of 10 ms

  ploxa_core_context_destroy_custom_audio_track(track);
  std::free(id);
  ploxa_core_context_track_release(track);
  ploxa_core_context_track_release(source);
  ploxa_core_context_track_release(vad);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing

namespace ploxa::native::ffi::testing {
namespace {

TEST_F(ContextMediaTest, VirtualAudioDevicesNeedTheAudioDeviceModule) {
  void* manager = ploxa_core_context_create_device_manager();
  // Refused before the module exists.
  EXPECT_EQ(ploxa_core_context_create_virtual_speaker_device(manager, "spk", 48000, 1, 0), nullptr);
  EXPECT_EQ(ploxa_core_context_create_audio_device_module(nullptr, nullptr), nullptr);
  void* module = ploxa_core_context_create_audio_device_module(manager, nullptr);
  ASSERT_NE(module, nullptr);

  void* speaker = ploxa_core_context_create_virtual_speaker_device(manager, "spk", 48000, 1, 0);
  ASSERT_NE(speaker, nullptr);
  void* microphone =
      ploxa_core_context_create_virtual_microphone_device(manager, "mic", 48000, 1, 0);
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(ploxa_core_context_create_virtual_microphone_device(manager, "bad", 44101, 1, 0),
            nullptr);

  EXPECT_EQ(ploxa_core_context_select_speaker_device(manager, "spk"), 1);
  EXPECT_EQ(ploxa_core_context_select_speaker_device(manager, "none"), 0);
  void* selected = ploxa_core_context_get_selected_speaker_device(manager);
  EXPECT_EQ(selected, speaker);
  ploxa_core_context_track_release(selected);

  std::vector<std::int16_t> samples(480, 0);
  // Not recording yet (no microphone track follows it): nothing is taken, nothing fails.
  EXPECT_EQ(ploxa_core_context_virtual_microphone_device_write_frames(
                microphone, samples.data(), samples.size(), 0, nullptr, nullptr),
            0);
  EXPECT_EQ(ploxa_core_context_virtual_microphone_device_write_frames(
                nullptr, samples.data(), samples.size(), 0, nullptr, nullptr),
            0);
  EXPECT_EQ(ploxa_core_context_virtual_speaker_device_read_frames(nullptr, samples.data(), 480, 0,
                                                                  nullptr, nullptr),
            0);

  ploxa_core_context_track_release(microphone);
  ploxa_core_context_track_release(speaker);
  ploxa_core_context_track_release(module);
  ploxa_core_context_track_release(manager);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
