// A sender fed by the host's thread: its track replaced while media arrive, and media pushed
// faster than its pipeline takes them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "peer_pair.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

// A peer connection that sends one track of the kind under test, never negotiated.
class RtpSenderTest : public ::testing::TestWithParam<MediaKind> {
 protected:
  void SetUp() override {
    auto created = WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    auto made = context->factory()->CreatePeerConnection({}, &observer);
    ASSERT_TRUE(made);
    pc = std::move(made).value();
    track = audio_kind() ? context->factory()->CreateAudioTrack(audio)
                         : context->factory()->CreateVideoTrack(video);
  }
  void TearDown() override {
    if (pc) pc->Close();
  }
  bool audio_kind() const { return GetParam() == MediaKind::kAudio; }
  ScopedRefPtr<RtpSenderInterface> add_sender() {
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    auto transceiver = pc->AddTransceiver(track, init);
    EXPECT_TRUE(transceiver);
    if (!transceiver) return {};
    return transceiver.value()->sender();
  }
  // The sender's entry element, holding what the host pushed and the pipeline has not taken.
  GstElement* appsrc() const { return testing::element_made_by(pc, "appsrc"); }

  std::unique_ptr<WebRtcContext> context;
  testing::StrictObserver observer{{}};
  PeerConnection pc;
  decltype(make_ref_counted<PloxaAudioSource>()) audio = make_ref_counted<PloxaAudioSource>();
  decltype(make_ref_counted<PloxaVideoSource>()) video = make_ref_counted<PloxaVideoSource>();
  MediaStreamTrack track;
};

// OnData and OnFrame read the sender's track twice; a SetTrack(nullptr) in between
// dereferenced an empty optional.
TEST_P(RtpSenderTest, TrackRemovedWhileMediaIsDeliveredIsNeverReadEmpty) {
  track->set_enabled(false);  // the path that asks the track whether it is enabled
  auto sender = add_sender();
  ASSERT_TRUE(sender);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    std::vector<std::int16_t> samples(480);
    const VideoFrame frame(16, 16, 0);
    while (!stop.load()) {
      if (audio_kind())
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

// A sender that is not negotiated sends nothing, and the host may push faster than any pipeline
// takes: what waits is bounded, the oldest media giving way, instead of growing with every push.
TEST_P(RtpSenderTest, MediaPushedFasterThanItIsTakenWaitsWithinItsBound) {
  ASSERT_TRUE(add_sender());
  GstElement* entry = appsrc();
  ASSERT_NE(entry, nullptr);
  guint64 bound = 0;
  g_object_get(entry, "max-bytes", &bound, nullptr);
  ASSERT_GT(bound, 0U);

  // Four times the bound, in one burst.
  std::vector<std::int16_t> samples(960 * 2);
  const VideoFrame frame(640, 480, 0);
  const std::size_t each = audio_kind() ? samples.size() * 2 : frame.size();
  for (std::size_t pushed = 0; pushed < 4 * bound; pushed += each) {
    if (audio_kind())
      audio->PushAudio({samples.data(), 48000, 2, samples.size() / 2});
    else
      video->PushFrame(frame);
  }
  guint64 waiting = 0;
  g_object_get(entry, "current-level-bytes", &waiting, nullptr);
  EXPECT_LE(waiting, bound + each);  // the newest push is queued once the oldest gave way
  gst_object_unref(entry);
}

// Frames that a stalled host delivers late and together went to the encoders stamped when the
// branch took them, a burst by their timestamps, and rate control spent by that clock.
// Audio chunks carry no capture time.
using RtpVideoSenderTest = RtpSenderTest;

TEST_P(RtpVideoSenderTest, FramesDeliveredLateKeepTheirCaptureSpacing) {
  ASSERT_TRUE(add_sender());
  GstElement* entry = appsrc();
  ASSERT_NE(entry, nullptr);
  testing::BufferStamps seen(entry);
  constexpr std::int64_t kFrameUs = 33'333;
  constexpr int kLate = 4;
  video->PushFrame(VideoFrame(64, 48, 1'000'000));
  // The host stalls, then delivers the frames it captured meanwhile at once.
  std::this_thread::sleep_for(std::chrono::microseconds(kFrameUs * kLate + 20'000));
  for (int i = 1; i <= kLate; ++i) video->PushFrame(VideoFrame(64, 48, 1'000'000 + i * kFrameUs));
  const bool all = seen.wait_for(kLate + 1, std::chrono::seconds(5));
  seen.stop();
  gst_object_unref(entry);
  const auto stamps = seen.stamps();
  ASSERT_TRUE(all);
  ASSERT_EQ(stamps.size(), std::size_t{kLate + 1});
  for (int i = 1; i <= kLate; ++i) {
    EXPECT_EQ(GST_CLOCK_DIFF(stamps[i - 1].pts, stamps[i].pts), kFrameUs * GST_USECOND)
        << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RtpSenderTest,
                         ::testing::Values(MediaKind::kAudio, MediaKind::kVideo),
                         [](const auto& kind) { return std::string(to_string(kind.param)); });
INSTANTIATE_TEST_SUITE_P(Video, RtpVideoSenderTest, ::testing::Values(MediaKind::kVideo),
                         [](const auto& kind) { return std::string(to_string(kind.param)); });

}  // namespace
}  // namespace ploxa::webrtc
