// A sender's track replaced while the host's thread is delivering media to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <gst/gst.h>

#include "peer_connection_impl.h"
#include "peer_pair.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc {
namespace {

// A source of each kind, and a track on the one of `kind`.
struct SourcesAndTrack {
  SourcesAndTrack(WebRtcContext& context, MediaKind kind)
      : track(kind == MediaKind::kAudio ? context.factory()->CreateAudioTrack(audio)
                                        : context.factory()->CreateVideoTrack(video)) {}
  decltype(make_ref_counted<PloxaAudioSource>()) audio = make_ref_counted<PloxaAudioSource>();
  decltype(make_ref_counted<PloxaVideoSource>()) video = make_ref_counted<PloxaVideoSource>();
  MediaStreamTrack track;
};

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
    const SourcesAndTrack sources(*context, kind);
    const auto& [audio, video, track] = sources;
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

// The sender's entry element, holding what the host pushed and the pipeline has not taken yet.
GstElement* appsrc_of(const PeerConnection& pc) {
  GstElement* pipeline = static_cast<PeerConnectionImpl*>(pc.get())->pipeline();
  GstIterator* it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "appsrc");
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    found = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
  }
  gst_iterator_free(it);
  return found;
}

// A sender that is not negotiated sends nothing, and the host may push faster than any pipeline
// takes: what waits is bounded, the oldest media giving way, instead of growing with every push.
TEST(RtpSenderTest, MediaPushedFasterThanItIsTakenWaitsWithinItsBound) {
  for (const auto kind : {MediaKind::kAudio, MediaKind::kVideo}) {
    SCOPED_TRACE(to_string(kind));
    auto created = WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    auto context = std::move(std::get<0>(created));
    testing::StrictObserver observer({});
    auto pc = context->factory()->CreatePeerConnection({}, &observer);
    ASSERT_TRUE(pc);
    const SourcesAndTrack sources(*context, kind);
    const auto& [audio, video, track] = sources;
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pc.value()->AddTransceiver(track, init));
    GstElement* appsrc = appsrc_of(pc.value());
    ASSERT_NE(appsrc, nullptr);
    guint64 bound = 0;
    g_object_get(appsrc, "max-bytes", &bound, nullptr);
    ASSERT_GT(bound, 0U);

    // Four times the bound, in one burst.
    std::vector<std::int16_t> samples(960 * 2);
    const VideoFrame frame(640, 480, 0);
    const std::size_t each = kind == MediaKind::kAudio ? samples.size() * 2 : frame.size();
    for (std::size_t pushed = 0; pushed < 4 * bound; pushed += each) {
      if (kind == MediaKind::kAudio)
        audio->PushAudio({samples.data(), 48000, 2, samples.size() / 2});
      else
        video->PushFrame(frame);
    }
    guint64 waiting = 0;
    g_object_get(appsrc, "current-level-bytes", &waiting, nullptr);
    EXPECT_LE(waiting, bound + each);  // the newest push is queued once the oldest gave way
    gst_object_unref(appsrc);
    pc.value()->Close();
  }
}

}  // namespace
}  // namespace ploxa::webrtc
