// The send side's estimate against the real SFU on loopback: our packets carry transport-wide
// sequence numbers, the SFU answers with feedback, and the statistics carry the estimate on
// the selected candidate pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ploxa/media_testing/bench_util.h"
#include "ploxa/media_testing/simulcast_sdp.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_sdp;
using testing::wait_until;

class BandwidthTest : public testing::TwoClientFixture {
 protected:
  // With `camera` the video is the default camera's three layers (90, 200 and 680 kbit/s,
  // L1T3, scaled down by 4, 2 and 1).
  void publish(std::uint8_t noise = 0, bool camera = false,
               std::optional<std::uint32_t> single_cap = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init));
    const std::uint32_t caps[] = {90000, 200000, 680000};
    for (std::size_t i = 0; camera && i < 3; ++i) {
      RtpEncodingParameters e;
      e.rid = "r" + std::to_string(i);
      e.max_bitrate_bps = caps[i];
      e.scalability_mode = "L1T3";
      e.scale_resolution_down_by = static_cast<float>(4 >> i);
      init.send_encodings.push_back(e);
    }
    if (single_cap) {
      RtpEncodingParameters e;
      e.max_bitrate_bps = *single_cap;
      e.scale_resolution_down_by = 1.0;
      init.send_encodings.push_back(e);
    }
    auto added = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
    ASSERT_TRUE(added);
    video_sender = added.value()->sender();
    pump = std::make_unique<testing::MediaPump>(audio_source, video_source, 640, 480, 440.0, noise);
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    std::string answer = testing::build_send_answer(local, pub_transport);
    for (const auto& m : testing::read_offer(local)) {
      const auto rids = testing::read_rids(local, m.mid);
      if (!rids.rids.empty()) answer = testing::with_simulcast(answer, m.mid, rids);
      const auto id =
          produce(m.kind, rids.rids.empty() ? testing::produce_parameters(m)
                                            : testing::simulcast_produce_parameters(m, rids));
      if (m.kind == "video") video_producer = id;
    }
    ASSERT_NO_FATAL_FAILURE(apply_answer(answer));
    ASSERT_TRUE(pub_observer.wait_for(PeerConnectionState::kConnected, 5s));
  }

  // The video producer received on a second peer connection.
  void subscribe() {
    ASSERT_NO_FATAL_FAILURE(open_subscriber());
    consume(video_producer, router["rtpCapabilities"]);
    ASSERT_NO_FATAL_FAILURE(receive(testing::build_recv_offer(sub_transport, consumers)));
    connect_transport(sub_transport, sub->local_description().value());
    ASSERT_TRUE(sub_observer.wait_for(PeerConnectionState::kConnected, 5s));
  }

  // What the publisher's transport has sent (a paused layer's stream leaves the report, so
  // the streams' own counts do not add up over time).
  double bytes_sent() {
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    double sum = 0;
    if (!report) return sum;
    for (const auto& stat : json::parse(report.value()))
      if (stat.value("type", "") == "transport") sum += stat.value("bytesSent", 0.0);
    return sum;
  }

  // The spatial layer the SFU forwards the subscriber (-1: none yet). A layer's width says
  // less: an encoder short of rate, or of CPU, steps its picture down.
  int forwarded_layer() {
    const auto state =
        sfu->request("consumerState", {{"consumerId", consumers.at(0).at("id")}});
    const auto layers = state.value("currentLayers", json());
    return layers.is_object() ? layers.value("spatialLayer", -1) : -1;
  }

  int sfu_port() const {
    for (const auto& c : pub_transport["iceCandidates"])
      if (c["protocol"] == "udp") return c["port"].get<int>();
    return 0;
  }

  // Per layer and for the audio, what its outbound-rtp record counts: bytes, retransmitted bytes,
  // frames and key frames, so a failure says which of them filled the link; and the transport's
  // bytes and packets (as bytes and frames).
  std::map<std::string, std::array<double, 4>> layer_counts() {
    std::map<std::string, std::array<double, 4>> out;
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return out;
    for (const auto& stat : json::parse(report.value())) {
      if (stat.value("type", "") == "transport") {
        out["transport"] = {stat.value("bytesSent", 0.0), 0.0, stat.value("packetsSent", 0.0), 0.0};
      }
      if (stat.value("type", "") != "outbound-rtp") continue;
      out[stat.value("kind", "") == "audio" ? "audio" : stat.value("rid", "-")] = {
          stat.value("bytesSent", 0.0), stat.value("retransmittedBytesSent", 0.0),
          stat.value("framesEncoded", 0.0), stat.value("keyFramesEncoded", 0.0)};
    }
    return out;
  }

  static std::string layers_between(const std::map<std::string, std::array<double, 4>>& before,
                                    const std::map<std::string, std::array<double, 4>>& after,
                                    double seconds) {
    std::string text;
    for (const auto& [rid, counts] : after) {
      std::array<double, 4> d = counts;
      if (const auto b = before.find(rid); b != before.end()) {
        for (std::size_t i = 0; i < d.size(); ++i) d[i] -= b->second[i];
      }
      text += "\n  " + rid + ": " + std::to_string(8 * d[0] / seconds / 1000) + " kbit/s (" +
              std::to_string(8 * d[1] / seconds / 1000) + " retransmitted), " +
              std::to_string(d[2]) + " frames, " + std::to_string(d[3]) + " key frames";
    }
    return text;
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

  struct Limitation {
    std::string reason;
    double none_seconds = 0;
    double bandwidth_seconds = 0;
  };

  // What the publisher's outbound-rtp record of the layer `rid` says of its quality
  // limitation; absent while the report has no record of the layer.
  std::optional<Limitation> limitation(const std::string& rid) {
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return std::nullopt;
    for (const auto& stat : json::parse(report.value())) {
      if (stat.value("type", "") != "outbound-rtp" || stat.value("rid", "") != rid) continue;
      Limitation l;
      l.reason = stat.value("qualityLimitationReason", "");
      const auto durations = stat.value("qualityLimitationDurations", json::object());
      l.none_seconds = durations.value("none", -1.0);
      l.bandwidth_seconds = durations.value("bandwidth", -1.0);
      EXPECT_FALSE(durations.contains("cpu")) << "the engine cannot tell a CPU limit";
      // A count: a layer's picture steps down when its rate cannot keep its frame rate.
      EXPECT_GE(stat.value("qualityLimitationResolutionChanges", -1.0), 0.0);
      return l;
    }
    return std::nullopt;
  }

  std::string local;
  std::string video_producer;
  ScopedRefPtr<RtpSenderInterface> video_sender;
};

// The tests that shape loopback with tc: they run only in the network namespace that
// tests/limited_uplink.sh makes, through the ctest entry webrtc_limited_uplink, which runs every
// test of this fixture (a name filter once missed one of them, which then ran nowhere).
class LimitedUplinkTest : public BandwidthTest {
 protected:
  void SetUp() override {
    // The entry selects this suite by its name: a fixture derived from this one under another
    // name would get an entry of its own that skips in every run.
    ASSERT_STREQ(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name(),
                 "LimitedUplinkTest")
        << "only the suite LimitedUplinkTest runs in webrtc_limited_uplink";
    if (std::getenv("PLOXA_UPLINK_NAMESPACE") == nullptr)
      GTEST_SKIP() << "shapes loopback: run through tests/limited_uplink.sh";
    BandwidthTest::SetUp();
  }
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

// Unlimited, the estimate soon covers every layer's cap: each layer reads "none", and the time
// it was held back stops growing.
TEST_F(BandwidthTest, CameraLayersReadNoQualityLimitationOnAnUnlimitedUplink) {
  ASSERT_NO_FATAL_FAILURE(publish(0x1f, /*camera=*/true));
  for (const std::string rid : {"r0", "r1", "r2"}) {
    std::optional<Limitation> l;
    EXPECT_TRUE(wait_until(
        [&] {
          l = limitation(rid);
          return l && l->reason == "none" && l->none_seconds > 0.5;
        },
        10s))
        << rid << " reads " << (l ? l->reason : "no record");
    ASSERT_TRUE(l.has_value());
    const double held = l->bandwidth_seconds;
    EXPECT_GE(held, 0.0);
    std::this_thread::sleep_for(1s);
    l = limitation(rid);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->reason, "none") << rid;
    EXPECT_EQ(l->bandwidth_seconds, held) << rid;
  }
}

// The uplink limited to 500 kbit/s under a sender of more: the estimate comes within 30 % of
// the limit in 10 s. Regression: lifted, it climbed only 8 % a second from what the encoders
// sent, which follow it, and stayed near the limit for tens of seconds; the link is probed now
// while the senders want more, once congestion is over, and the estimate is above 1 Mbit/s again
// within seconds.
TEST_F(LimitedUplinkTest, EstimateFollowsALimitedUplinkAndItsLifting) {
  ASSERT_NO_FATAL_FAILURE(publish(0x1f));
  const int port = sfu_port();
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

// Regression: the encoders kept sending 2.4 Mbit/s into a 300 kbit/s uplink whatever the
// estimate said, and the receiver got no picture at all while the limit held. Now the
// estimate is split over the camera's layers: what the publisher sends fits the link and the
// receiver gets video through the SFU; lifted, the layers come back.
TEST_F(LimitedUplinkTest, CameraLayersFitALimitedUplinkAndTheReceiverKeepsItsVideo) {
  ASSERT_NO_FATAL_FAILURE(publish(0x1f, /*camera=*/true));
  ASSERT_NO_FATAL_FAILURE(subscribe());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 10; }, testing::slowed(10s)));
  constexpr int kLimitKbps = 300;
  ASSERT_TRUE(bench::limit_uplink(kLimitKbps, sfu_port()));
  // The estimate settles in a few seconds, the encoders follow, the SFU's consumer moves to
  // a layer that still arrives.
  std::this_thread::sleep_for(8s);
  const double before = bytes_sent();
  const auto layers_before = layer_counts();
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(4s);
  const auto to = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(to - from).count();
  const double after = bytes_sent();
  const double sent_bps = 8 * (after - before) / seconds;
  const int frames = video_sink.frames_between(from, to);
  EXPECT_LE(sent_bps, kLimitKbps * 1000.0 * testing::kRateSlack)
      << "transport bytes " << before << " -> " << after << " in " << seconds << " s, estimate "
      << estimate().value_or(0)
      << ", layers:" << layers_between(layers_before, layer_counts(), seconds);
  EXPECT_GE(frames / seconds, 5.0 / testing::kSlowdown) << "sent " << sent_bps;
  ASSERT_TRUE(bench::limit_uplink(0, sfu_port()));
  // Lifted: as the estimate grows every layer gets its whole cap again, the paused ones back,
  // and the receiver goes on getting frames. Told by the layers' records, not by the width the
  // receiver gets: on a busy machine the encoders step their pictures down for want of CPU
  // whatever the rate (the top layer at 160 or 240 wide before the limit came), and a width
  // bound failed 2 runs in 24 while every layer had its cap 2 to 4 s after the lifting.
  const auto lifted = std::chrono::steady_clock::now();
  std::string reads;
  auto last_read = lifted - 1s;
  bool all = false;
  EXPECT_TRUE(wait_until(
      [&] {
        // Each reading is a statistics report: at most five a second.
        if (std::chrono::steady_clock::now() - last_read < 200ms) return all;
        last_read = std::chrono::steady_clock::now();
        reads.clear();
        all = true;
        for (const std::string rid : {"r0", "r1", "r2"}) {
          const auto l = limitation(rid);
          reads += " " + rid + ":" + (l ? l->reason : "no record");
          all = all && l && l->reason == "none";
        }
        return all;
      },
      10s))
      << "estimate " << estimate().value_or(0) << ", layers" << reads;
  const auto frames_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  EXPECT_GT(video_sink.frames_between(frames_from, std::chrono::steady_clock::now()), 0)
      << "none since " << std::chrono::duration<double>(frames_from - lifted).count()
      << " s after the lifting";
}

// Regression: after a narrow limit came every layer of the camera coded nothing for 0.5 s or
// more. Two faults are mended: what the repairs of the first losses and a probe's padding had
// taken at the old estimate was kept off the new one whole, which left every layer at its
// floor; and a layer's new size sent the source's allocation query to every layer's queue,
// where it waited behind the slowest layer's encoder while no layer got a frame. Read every
// 100 ms from the limit's arrival: no stretch of half a second in which the camera gave frames
// and no layer coded one. (A busy machine may hold back the camera's own thread; while it
// gives nothing, nothing is owed.)
TEST_F(LimitedUplinkTest, SomeLayerKeepsCodingWhenALimitCutsTheEstimate) {
  ASSERT_NO_FATAL_FAILURE(publish(0x1f, /*camera=*/true));
  ASSERT_NO_FATAL_FAILURE(subscribe());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 10; }, testing::slowed(10s)));
  // A cut of several times: the estimate well above the limit first.
  ASSERT_TRUE(wait_until([&] { return estimate().value_or(0) > 1'500'000; }, 10s));
  ASSERT_TRUE(bench::limit_uplink(300, sfu_port()));
  const auto limited = std::chrono::steady_clock::now();
  struct Reading {
    double at_s = 0;
    double coded = 0;   // by every layer
    double camera = 0;  // frames the camera gave
    std::string text;
  };
  const auto read = [&] {
    Reading r;
    r.at_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - limited).count();
    auto report = await_sdp([&](SdpCallback cb) { pub->GetStats(std::move(cb)); });
    if (!report) return r;
    r.text = "\n  " + std::to_string(r.at_s) + " s:";
    for (const auto& stat : json::parse(report.value())) {
      const std::string type = stat.value("type", "");
      if (type == "media-source" && stat.value("kind", "") == "video") {
        r.camera = stat.value("frames", 0.0);
        r.text += " camera " + std::to_string(static_cast<long>(r.camera));
      }
      if (type == "outbound-rtp" && stat.contains("rid")) {
        r.coded += stat.value("framesEncoded", 0.0);
        r.text += " " + stat.value("rid", "") + " " +
                  std::to_string(static_cast<long>(stat.value("framesEncoded", 0.0)));
      }
    }
    return r;
  };
  std::vector<Reading> readings;
  while (std::chrono::steady_clock::now() - limited < 8s) {
    std::this_thread::sleep_for(100ms);
    readings.push_back(read());
  }
  ASSERT_TRUE(bench::limit_uplink(0, sfu_port()));
  // The longest stretch between two readings of the same count over which the camera gave at
  // least three frames (a reading the busy test thread took late only shortens what it sees).
  double longest = 0;
  double from = 0;
  std::string timeline;
  std::size_t first = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    timeline += readings[i].text;
    if (readings[i].coded != readings[first].coded) first = i;
    const double silent = readings[i].at_s - readings[first].at_s;
    if (readings[i].camera - readings[first].camera >= 3 && silent > longest) {
      longest = silent;
      from = readings[first].at_s;
    }
  }
  RecordProperty("report", "longest silent " + std::to_string(longest) + " s from " +
                               std::to_string(from) + " s");
  EXPECT_LT(longest, 0.5) << "no layer coded from " << from << " s after the limit came"
                          << timeline;
}

// The camera's three layers (970 kbit/s of caps) behind a 700 kbit/s uplink: the allocation
// holds the top layer under its cap, or pauses it, so its record reads "bandwidth" and the
// time limited by bandwidth grows while the limit holds.
TEST_F(LimitedUplinkTest, TopLayerReadsBandwidthLimitedOnALimitedUplink) {
  ASSERT_NO_FATAL_FAILURE(publish(0x1f, /*camera=*/true));
  std::optional<Limitation> l;
  ASSERT_TRUE(wait_until([&] { return (l = limitation("r2")) && l->reason == "none"; }, 10s));
  ASSERT_TRUE(bench::limit_uplink(700, sfu_port()));
  EXPECT_TRUE(wait_until([&] { return (l = limitation("r2")) && l->reason == "bandwidth"; }, 10s))
      << "estimate " << estimate().value_or(0) << ", reads " << (l ? l->reason : "no record");
  ASSERT_TRUE(l.has_value());
  const double held = l->bandwidth_seconds;
  EXPECT_TRUE(
      wait_until([&] { return (l = limitation("r2")) && l->bandwidth_seconds >= held + 1.0; }, 10s))
      << "held " << held << " s, reads " << (l ? l->reason : "no record");
  ASSERT_TRUE(bench::limit_uplink(0, sfu_port()));
}

// Regression: after a 300 kbit/s limit was lifted, the camera's top layer did not come back
// within 12 s (the estimate grew 8 % a second from the lower layers' rate). Now the link is
// probed while layers are held back, and the SFU forwards the top layer within seconds. Told
// by what the SFU forwards, not by width: on a busy machine the top layer's encoder steps its
// picture down for want of CPU, and a width bound failed 1 run in 3.
TEST_F(LimitedUplinkTest, CameraTopLayerComesBackSoonAfterTheLimitIsLifted) {
  ASSERT_NO_FATAL_FAILURE(publish(0x1f, /*camera=*/true));
  ASSERT_NO_FATAL_FAILURE(subscribe());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 10; }, testing::slowed(10s)));
  ASSERT_TRUE(bench::limit_uplink(300, sfu_port()));
  // The top layer paused, the receiver on a lower one. Each reading is a request to the SFU:
  // at most five a second.
  int layer = -1;
  auto last_read = std::chrono::steady_clock::now() - 1s;
  const auto forwarded = [&] {
    if (std::chrono::steady_clock::now() - last_read >= 200ms) {
      last_read = std::chrono::steady_clock::now();
      layer = forwarded_layer();
    }
    return layer;
  };
  ASSERT_TRUE(wait_until([&] { return forwarded() >= 0 && forwarded() < 2; }, 15s))
      << "estimate " << estimate().value_or(0);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(bench::limit_uplink(0, sfu_port()));
  // The top layer forwarded again, and the receiver getting frames.
  EXPECT_TRUE(wait_until([&] { return forwarded() == 2 && video_sink.frames() > 0; },
                         testing::slowed(14s)))
      << "layer " << layer << ", width " << video_sink.width() << ", estimate "
      << estimate().value_or(0);
}

}  // namespace
}  // namespace ploxa::webrtc
