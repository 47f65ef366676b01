// The adaptive-layer actions carrying out the processor's steps on the camera producer.
#include "ploxa/soup/media/adaptive_layers.h"

#include <string>
#include <vector>

#include "ploxa/soup/testing/send_fixture.h"
#include "ploxa/webrtc/scoped_ref_ptr.h"

namespace ploxa::soup::media::testing {
namespace {

using core_types::MediaTag;

adaptive::Encodings one_layer(std::uint32_t bitrate) {
  mediasoupclient::RtpEncodingParameters e;
  e.active = true;
  e.max_bitrate = bitrate;
  return {e};
}

class AdaptiveLayersTest : public SendSideTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(act(send(MediaTag::camera_video(), make_track(webrtc::MediaKind::kVideo))).ok());
  }
  void step(adaptive::AdaptiveLayerStep s) {
    inspect([&](MediasoupManagerState& state) { apply_adaptive_layer_step(state, s); });
  }
  adaptive::SfuAdaptiveLayerProcessor processor() {
    adaptive::SfuAdaptiveLayerProcessor copy;
    inspect([&](MediasoupManagerState& s) { copy = s.adaptive_layer_processor; });
    return copy;
  }
};

TEST_F(AdaptiveLayersTest, AppliedEncodingsReachTheCameraAndTheProcessor) {
  step(adaptive::AdaptiveLayerApply{one_layer(700000), std::chrono::system_clock::now()});
  ASSERT_EQ(fake_producer("p-1").last_encodings.size(), 1U);
  EXPECT_EQ(fake_producer("p-1").last_encodings[0].max_bitrate_bps, 700000U);
  auto p = processor();
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.current_encodings, one_layer(700000));

  // Restoring puts the configured encodings back and clears the processor.
  step(adaptive::AdaptiveLayerRestore{one_layer(1500000)});
  EXPECT_EQ(fake_producer("p-1").last_encodings[0].max_bitrate_bps, 1500000U);
  EXPECT_FALSE(processor().enabled);
}

TEST_F(AdaptiveLayersTest, PausedCameraIsLeftAlone) {
  ASSERT_TRUE(act(MediasoupManagerActionPauseProducer{MediaTag::camera_video(), false}).ok());
  step(adaptive::AdaptiveLayerApply{one_layer(700000), std::chrono::system_clock::now()});
  EXPECT_TRUE(fake_producer("p-1").last_encodings.empty());
  EXPECT_FALSE(processor().enabled);
  EXPECT_EQ(log_->count("Bailing, not applying new encoding parameters, producer is already "
                        "closed or paused!"),
            1U);
}

TEST_F(AdaptiveLayersTest, RestoreWithoutCameraClearsTheProcessor) {
  step(adaptive::AdaptiveLayerApply{one_layer(700000), std::chrono::system_clock::now()});
  ASSERT_TRUE(act(MediasoupManagerActionCloseProducer{"p-1"}).ok());
  step(adaptive::AdaptiveLayerRestore{one_layer(1500000)});
  EXPECT_FALSE(processor().enabled);
}

TEST_F(AdaptiveLayersTest, SamplesWhileOffOnlyFillTheWindow) {
  for (double bitrate : {1.0e6, 2.0e6, 3.0e6, 4.0e6}) {
    telemetry::CalculatedReport sample;
    sample.available_outgoing_bitrate = bitrate;
    ASSERT_TRUE(act(MediasoupManagerActionHandleAdaptiveLayerNewStats{{}, sample}).ok());
  }
  auto p = processor();
  EXPECT_EQ(p.stats_history, (std::deque<double>{2.0e6, 3.0e6, 4.0e6}));
  EXPECT_FALSE(p.enabled);
  EXPECT_TRUE(fake_producer("p-1").last_encodings.empty());
  // Switching off while off touches nothing.
  ASSERT_TRUE(act(MediasoupManagerActionUpdateAdaptiveLayerProcessorState{{}, false}).ok());
  EXPECT_TRUE(fake_producer("p-1").last_encodings.empty());
}

TEST_F(AdaptiveLayersTest, ProducerViewsDescribeTheProducers) {
  ASSERT_TRUE(act(send(MediaTag::camera_audio(), make_track(webrtc::MediaKind::kAudio))).ok());
  ASSERT_TRUE(act(MediasoupManagerActionPauseProducer{MediaTag::camera_audio(), false}).ok());
  std::vector<adaptive::ProducerView> views;
  inspect([&](MediasoupManagerState& s) { views = producer_views(s); });
  ASSERT_EQ(views.size(), 2U);
  for (const auto& v : views) {
    SCOPED_TRACE(v.media_tag.value_or("null"));
    const bool audio = v.media_tag == "cam-audio";
    EXPECT_EQ(v.kind, audio ? adaptive::ProducerKind::Audio : adaptive::ProducerKind::Video);
    EXPECT_EQ(v.paused, audio);
    EXPECT_FALSE(v.closed);
    EXPECT_TRUE(v.has_track);
  }
}

// The camera's sender, noting where each read of its encodings ran.
class NotingSender : public webrtc::RtpSenderInterface {
 public:
  bool SetTrack(webrtc::MediaStreamTrackInterface*) override { return true; }
  std::optional<webrtc::MediaStreamTrack> track() const override { return std::nullopt; }
  webrtc::MediaKind media_type() const override { return webrtc::MediaKind::kVideo; }
  std::string id() const override { return "sender"; }
  std::vector<std::string> stream_ids() const override { return {}; }
  webrtc::RtpParameters GetParameters() const override {
    reads.push_back(common_utils::runtime::current().has_value());
    return {};
  }
  webrtc::Status SetParameters(const webrtc::RtpParameters&) override {
    return webrtc::ok_status();
  }
  mutable std::vector<bool> reads;  // whether each read ran on a runtime worker
};

// Each read waits on the engine's own thread; samples came every statistics period of every
// call, and a call whose processor is off (every call without camera) only keeps them.
TEST_F(AdaptiveLayersTest, SamplesWhileOffReadNoEncodings) {
  auto sender = webrtc::make_ref_counted<NotingSender>();
  fake_producer("p-1").rtp_sender = sender.get();
  telemetry::CalculatedReport sample;
  sample.available_outgoing_bitrate = 1.0e6;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(act(MediasoupManagerActionHandleAdaptiveLayerNewStats{{}, sample}).ok());
  }
  fake_producer("p-1").rtp_sender = nullptr;
  EXPECT_TRUE(sender->reads.empty());
  EXPECT_EQ(processor().stats_history.size(), 3U);
}

// Reading the senders' encodings waits on the engine's own thread, and it ran on a runtime
// worker every statistics period of every call: enough calls' reads held every worker.
TEST_F(AdaptiveLayersTest, TheSendersEncodingsAreReadOffTheRuntimesWorkers) {
  // Switched on, so that a sample evaluates.
  step(adaptive::AdaptiveLayerApply{one_layer(700000), std::chrono::system_clock::now()});
  ASSERT_TRUE(processor().enabled);
  auto sender = webrtc::make_ref_counted<NotingSender>();
  fake_producer("p-1").rtp_sender = sender.get();

  telemetry::CalculatedReport sample;
  sample.available_outgoing_bitrate = 1.0e6;
  EXPECT_TRUE(act(MediasoupManagerActionHandleAdaptiveLayerNewStats{{}, sample}).ok());
  EXPECT_TRUE(act(MediasoupManagerActionUpdateAdaptiveLayerProcessorState{{}, false}).ok());
  fake_producer("p-1").rtp_sender = nullptr;
  EXPECT_EQ(sender->reads, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace ploxa::soup::media::testing
