// A subscriber's narrow downlink, on the path a call takes: the device, the library's remote
// offer for the receive transport, the real SFU. A publisher sends a microphone and the default
// camera's three layers on a detailed moving picture; the subscriber receives both; tc limits
// what the SFU sends to the subscriber. Shapes loopback, so it runs only in the network
// namespace tests/limited_uplink.sh makes (the ctest entry mediaclient_limited_downlink).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "ploxa/media_testing/bench_util.h"

namespace ploxa::mediaclient::testing {
namespace {

using webrtc::testing::wait_until;

class DownlinkTest : public LibraryTest {
 protected:
  void SetUp() override {
    // The entry selects this suite by its name: a fixture derived from this one under another
    // name would get an entry of its own that skips in every run.
    ASSERT_STREQ(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(),
                 "DownlinkTest")
        << "only the suite DownlinkTest runs in mediaclient_limited_downlink";
    if (std::getenv("PLOXA_UPLINK_NAMESPACE") == nullptr)
      GTEST_SKIP() << "shapes loopback: run through tests/limited_uplink.sh";
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    // A picture the encoders must spend their rate on: several packets a frame.
    pump->stop();
    pump = std::make_unique<webrtc::testing::MediaPump>(audioSource, videoSource, 640, 480, 440.0,
                                                        0x1f);
  }

  void TearDown() override {
    if (std::getenv("PLOXA_UPLINK_NAMESPACE") != nullptr) (void)webrtc::bench::limit_downlink(0, 0);
    LibraryTest::TearDown();
  }

  // The call: microphone and the default camera published, both consumed. Gives the camera's
  // consumer.
  Consumer* startCall() {
    auto* microphone = produce(audioTrack.get());
    std::vector<webrtc::RtpEncodingParameters> camera;
    const struct {
      float scale;
      std::uint32_t bitrate;
      float framerate;
    } layers[] = {{4.0F, 90000, 15.0F}, {2.0F, 200000, 15.0F}, {1.0F, 680000, 30.0F}};
    for (const auto& layer : layers) {
      webrtc::RtpEncodingParameters e;
      e.scale_resolution_down_by = layer.scale;
      e.max_bitrate_bps = layer.bitrate;
      e.max_framerate = layer.framerate;
      camera.push_back(e);
    }
    auto* video = produce(videoTrack.get(), &camera);
    (void)consume(*microphone);
    return consume(*video);
  }

  // The SFU's UDP port towards the subscriber.
  int recvPort() const {
    for (const auto& c : recvListener->transport["iceCandidates"])
      if (c.value("protocol", "") == "udp") return c["port"].get<int>();
    return 0;
  }

  // The spatial layer the SFU forwards of `consumer` (-1: none yet). A layer's width says less:
  // an encoder short of rate steps its picture down, so the top layer may be as wide as the next.
  int spatialLayer(Consumer& consumer) {
    const auto state = sfu->request("consumerState", {{"consumerId", consumer.GetId()}});
    const auto layers = state.value("currentLayers", nlohmann::json());
    return layers.is_object() ? layers.value("spatialLayer", -1) : -1;
  }

  // What the SFU thinks it may send the subscriber, bits per second.
  double downlinkEstimate() {
    for (const auto& s : sfu->request("getTransportStats", {{"transportId", recv().GetId()}}))
      if (s.contains("availableOutgoingBitrate"))
        return s["availableOutgoingBitrate"].get<double>();
    return 0;
  }

  // Waits until the SFU's estimate toward the subscriber satisfies `accept`, reading it at most
  // five times a second (each reading is a request to the SFU); the last reading.
  double awaitEstimate(const std::function<bool(double)>& accept,
                       std::chrono::milliseconds deadline, bool* accepted) {
    double estimate = 0;
    auto lastRead = std::chrono::steady_clock::now() - 1s;
    *accepted = wait_until(
        [&] {
          if (std::chrono::steady_clock::now() - lastRead < 200ms) return false;
          lastRead = std::chrono::steady_clock::now();
          return accept(estimate = downlinkEstimate());
        },
        deadline);
    return estimate;
  }

  // The call on the top layer, with the camera's consumer asking for `feedback`; then a
  // 300 kbit/s limit: within 10 s the SFU's estimate comes down to at most 30 % over it, and
  // within 3 s after that the first picture of a lower layer.
  void expectANarrowDownlinkLearned(const std::string& feedback) {
    auto* camera = startCall();
    std::vector<std::string> types;
    for (const auto& fb : camera->GetRtpParameters()["codecs"][0]["rtcpFeedback"])
      types.push_back(fb["type"].get<std::string>());
    ASSERT_NE(std::find(types.begin(), types.end(), feedback), types.end())
        << "the camera's consumer asks for no " << feedback << " feedback";
    auto& frames = watch(*camera);
    // Each reading of the layer is a request to the SFU: at most five a second.
    int layer = -1;
    auto lastRead = std::chrono::steady_clock::now() - 1s;
    const auto forwarded = [&] {
      if (std::chrono::steady_clock::now() - lastRead >= 200ms) {
        lastRead = std::chrono::steady_clock::now();
        layer = spatialLayer(*camera);
      }
      return layer;
    };
    ASSERT_TRUE(wait_until([&] { return frames.frames() >= 10 && forwarded() == 2; }, 15s))
        << "layer " << layer << ", width " << frames.width();
    bool ok = false;
    double estimate = awaitEstimate([](double bps) { return bps > 1'000'000; }, 10s, &ok);
    ASSERT_TRUE(ok) << "estimate " << estimate << " before any limit";

    constexpr double kLimit = 300'000;
    ASSERT_TRUE(webrtc::bench::limit_downlink(static_cast<int>(kLimit / 1000), recvPort()));
    const auto limited = std::chrono::steady_clock::now();
    estimate = awaitEstimate([&](double bps) { return bps > 0 && bps <= 1.3 * kLimit; }, 10s, &ok);
    ASSERT_TRUE(ok) << "estimate " << estimate << " after 10 s of a 300 kbit/s downlink";
    const auto learned = std::chrono::steady_clock::now();
    std::cout << "estimate " << estimate << " after "
              << std::chrono::duration<double>(learned - limited).count() << " s\n";

    // Then a lower layer: its first picture decoded within 3 s.
    std::optional<std::chrono::steady_clock::time_point> switched;
    std::optional<std::chrono::steady_clock::time_point> lower;
    EXPECT_TRUE(wait_until(
        [&] {
          if (!switched) {
            const int now_forwarded = forwarded();
            if (now_forwarded < 0 || now_forwarded >= 2) return false;
            switched = std::chrono::steady_clock::now();
          }
          if (frames.frames_between(*switched, std::chrono::steady_clock::now()) == 0) return false;
          lower = std::chrono::steady_clock::now();
          return true;
        },
        3s))
        << "layer " << layer << ", width " << frames.width() << ", estimate " << downlinkEstimate();
    if (!lower) return;
    const auto window = 2s;
    std::this_thread::sleep_until(*lower + window);  // the window measured, not a wait
    std::cout << frames.frames_between(*lower, *lower + window) << " frames in 2 s at width "
              << frames.width() << ", from "
              << std::chrono::duration<double>(*lower - learned).count() << " s after\n";
  }
};

// Regression: the subscriber sent no congestion feedback the SFU uses (our answer left out the
// transport-wide sequence number extension the SFU offered, so rtpbin never read the numbers),
// and the SFU's estimate toward it stayed at the initial 3 Mbit/s under a 300 kbit/s limit
// (3 of 3 runs): the consumer stayed on the top layer and the picture stood. Now the estimate
// comes down to the limit (about 4 to 5 s; feedback that left out the packets lost between two
// messages took 6 to over 12 s) and the consumer to a lower layer.
TEST_F(DownlinkTest, TheSfuLearnsANarrowDownlinkAndSendsALayerThatFits) {
  expectANarrowDownlinkLearned("transport-cc");
}

// A receive transport whose offer maps no transport-wide sequence number: the subscriber's
// estimate reaches the SFU only as REMB. Disabled: the local SFU (mediasoup 3.12) takes its
// estimate from packet feedback alone and drops every REMB it gets (its log says so once per
// message), so its estimate stays at the initial 3 Mbit/s whatever the subscriber reports. Run
// it with --gtest_also_run_disabled_tests against an SFU that reads REMB.
TEST_F(DownlinkTest, DISABLED_WithoutTransportWideFeedbackTheSfuLearnsANarrowDownlinkFromRemb) {
  sfu->request("transportWideFeedback", {{"on", false}});
  expectANarrowDownlinkLearned("goog-remb");
}

}  // namespace
}  // namespace ploxa::mediaclient::testing
