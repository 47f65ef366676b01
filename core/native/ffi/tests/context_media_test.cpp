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
