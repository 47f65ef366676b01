// The send side's estimate against the real SFU on loopback: our packets carry transport-wide
// sequence numbers, the SFU answers with feedback, and the statistics carry the estimate on
// the selected candidate pair.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ploxa/media_testing/bench_util.h"
#include "ploxa/media_testing/two_clients.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_sdp;
using testing::wait_until;

class BandwidthTest : public testing::TwoClientFixture {
 protected:
  void publish(std::uint8_t noise = 0) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init));
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init));
    pump = std::make_unique<testing::MediaPump>(audio_source, video_source, 640, 480, 440.0, noise);
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    ASSERT_NO_FATAL_FAILURE(apply_answer(testing::build_send_answer(local, pub_transport)));
    for (const auto& m : testing::read_offer(local))
      produce(m.kind, testing::produce_parameters(m));
    ASSERT_TRUE(pub_observer.wait_for(PeerConnectionState::kConnected, 5s));
  }

  // The selected pair's estimate, absent while it has none.
  std::optional<double> estimate() {
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return std::nullopt;
    const auto doc = json::parse(report.value());
    std::string selected;
    for (const auto& stat : doc) {
      if (stat.value("type", "") == "transport")
        selected = stat.value("selectedCandidatePairId", "");
    }
    for (const auto& stat : doc) {
      if (stat.value("id", "") == selected && stat.contains("availableOutgoingBitrate"))
        return stat["availableOutgoingBitrate"].get<double>();
    }
    return std::nullopt;
  }

  std::string local;
};

TEST_F(BandwidthTest, OfferNumbersEveryMlineWithOneTransportWideId) {
  ASSERT_NO_FATAL_FAILURE(publish());
  const auto media = testing::read_offer(local);
  ASSERT_EQ(media.size(), 2U);
  EXPECT_GT(media[0].transport_cc_id, 0);
  EXPECT_EQ(media[0].transport_cc_id, media[1].transport_cc_id);
}

TEST_F(BandwidthTest, SfuFeedbackGivesTheSelectedPairAnEstimate) {
  ASSERT_NO_FATAL_FAILURE(publish());
  std::optional<double> bps;
  // A second of feedback, then the next statistics.
  EXPECT_TRUE(wait_until([&] { return (bps = estimate()).has_value(); }, 8s));
  ASSERT_TRUE(bps.has_value());
  // 640x480 VP8 and opus on an unlimited loopback: at least what was sent, far below 1 Gbit/s.
  EXPECT_GT(*bps, 100'000);
  EXPECT_LT(*bps, 100'000'000);
}

// The uplink limited to 500 kbit/s under a sender of more: the estimate comes within 30 % of
// the limit in 10 s; lifted, it goes back above it. Shapes loopback, so it runs only in the
// network namespace limited_uplink.sh makes (the ctest entry webrtc_limited_uplink).
TEST_F(BandwidthTest, EstimateFollowsALimitedUplinkAndItsLifting) {
  if (std::getenv("PLOXA_UPLINK_NAMESPACE") == nullptr)
    GTEST_SKIP() << "shapes loopback: run through tests/limited_uplink.sh";
  ASSERT_NO_FATAL_FAILURE(publish(0x1f));
  int port = 0;
  for (const auto& c : pub_transport["iceCandidates"])
    if (c["protocol"] == "udp") port = c["port"].get<int>();
  ASSERT_TRUE(wait_until([&] { return estimate().value_or(0) > 1'000'000; }, 8s));
  ASSERT_TRUE(bench::limit_uplink(500, port));
  std::optional<double> bps;
  EXPECT_TRUE(wait_until(
      [&] {
        bps = estimate();
        return bps && *bps >= 350'000 && *bps <= 650'000;
      },
      10s))
      << "last estimate " << bps.value_or(0);
  ASSERT_TRUE(bench::limit_uplink(0, port));
  EXPECT_TRUE(wait_until(
      [&] {
        bps = estimate();
        return bps && *bps > 1'000'000;
      },
      10s))
      << "last estimate " << bps.value_or(0);
}

}  // namespace
}  // namespace ploxa::webrtc
