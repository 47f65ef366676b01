// A sender's track replaced while the host's thread is delivering media to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "peer_pair.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc {
namespace {

// OnData and OnFrame read the sender's track twice; a SetTrack(nullptr) in between
// dereferenced an empty optional.
TEST(RtpSenderTest, TrackRemovedWhileMediaIsDeliveredIsNeverReadEmpty) {
  auto created = WebRtcContext::create({});
  ASSERT_EQ(created.index(), 0U);
  auto context = std::move(std::get<0>(created));
  testing::StrictObserver observer({});
  auto pc = context->factory()->CreatePeerConnection({}, &observer);
  ASSERT_TRUE(pc);
  for (const auto kind : {MediaKind::kAudio, MediaKind::kVideo}) {
    SCOPED_TRACE(to_string(kind));
    auto audio = make_ref_counted<PloxaAudioSource>();
    auto video = make_ref_counted<PloxaVideoSource>();
    const MediaStreamTrack track = kind == MediaKind::kAudio
                                       ? context->factory()->CreateAudioTrack(audio)
                                       : context->factory()->CreateVideoTrack(video);
    track->set_enabled(false);  // the path that asks the track whether it is enabled
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    auto transceiver = pc.value()->AddTransceiver(track, init);
    ASSERT_TRUE(transceiver);
    auto sender = transceiver.value()->sender();
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      std::vector<std::int16_t> samples(480);
      const VideoFrame frame(16, 16, 0);
      while (!stop.load()) {
        if (kind == MediaKind::kAudio)
          audio->PushAudio({samples.data(), 48000, 1, samples.size()});
        else
          video->PushFrame(frame);
      }
    });
    for (int i = 0; i < 10000; ++i) {
      ASSERT_TRUE(sender->SetTrack(nullptr));
      ASSERT_TRUE(sender->SetTrack(track.get()));
    }
    stop.store(true);
    feeder.join();
  }
  pc.value()->Close();
}

}  // namespace
}  // namespace ploxa::webrtc
