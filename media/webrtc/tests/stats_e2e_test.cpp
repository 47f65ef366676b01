// Statistics the engine counts itself, against known causes in a live call through the local
// SFU (our engine on both ends): the quantizers on both ends of a stream, a pause at the SFU, a
// key frame asked for in a steady stream, packets lost on the way to the SFU, the time packets
// wait before the socket, the header bytes received, and the SRTP profile of both transports.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ploxa/media_testing/live_call.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_sdp;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

class EngineStatsTest : public testing::LiveCallFixture {
 protected:
  // The first entry of `type` (and `kind`, when given) of a connection's report.
  static json entry(PeerConnectionInterface& pc, const std::string& type,
                    const std::string& kind = "") {
    auto report = await_sdp([&](SdpCallback cb) { pc.GetStats(std::move(cb)); });
    if (!report) return json::object();
    for (const auto& e : json::parse(report.value())) {
      if (e.value("type", "") == type && (kind.empty() || e.value("kind", "") == kind)) return e;
    }
    return json::object();
  }
  // The call with a still, detailed picture for video: a key frame is large, the frames
  // between key frames tiny.
  void start_still_call() {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"0"};
    auto audio = pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init);
    auto video = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
    ASSERT_TRUE(audio && video);
    senders = {audio.value()->sender(), video.value()->sender()};
    pump = std::make_unique<testing::MediaPump>(audio_source, ScopedRefPtr<PloxaVideoSource>());
    still_ = std::thread([this, video_source] {
      const auto start = Clock::now();
      for (int i = 0; !stop_still_.load(); ++i) {
        VideoFrame frame(320, 240, 33333LL * i);
        std::uint8_t* data = frame.mutable_data();
        std::mt19937 same(7);  // the same picture every time
        for (int p = 0; p < 320 * 240; ++p) data[p] = static_cast<std::uint8_t>(same());
        std::fill(data + 320 * 240, data + 320 * 240 * 3 / 2, 128);
        video_source->PushFrame(frame);
        std::this_thread::sleep_until(start + (i + 1) * 33333us);
      }
    });
    ASSERT_NO_FATAL_FAILURE(negotiate_send());
    ASSERT_TRUE(wait_until(
        [&] { return pub_observer.last_connection() == PeerConnectionState::kConnected; }, 5s));
    ASSERT_NO_FATAL_FAILURE(consume_all());
  }
  // Video alone on the publisher's connection, in the codec named (and its fmtp parts).
  void start_video_call(const std::string& codec = "VP8",
                        const std::vector<std::string>& fmtp = {}) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"0"};
    auto video = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
    ASSERT_TRUE(video);
    senders = {video.value()->sender()};
    // Noise over the moving picture: no encoder codes it at its finest quantizer.
    pump = std::make_unique<testing::MediaPump>(ScopedRefPtr<PloxaAudioSource>(), video_source, 320,
                                                240, 440.0, 0x3f);
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    auto media = testing::read_offer(local);
    ASSERT_EQ(media.size(), 1U);
    ASSERT_TRUE(testing::choose_codec(media[0], codec, fmtp)) << codec;
    producers.push_back(produce("video", testing::produce_parameters(media[0])));
    ASSERT_NO_FATAL_FAILURE(apply_answer(testing::build_send_answer(media, pub_transport)));
    ASSERT_TRUE(wait_until(
        [&] { return pub_observer.last_connection() == PeerConnectionState::kConnected; }, 5s));
    ASSERT_NO_FATAL_FAILURE(consume_all());
  }
  void TearDown() override {
    stop_still_.store(true);
    if (still_.joinable()) still_.join();
    LiveCallFixture::TearDown();
  }

  json sent_video() { return entry(*pub, "outbound-rtp", "video"); }
  // The received video stream our receiver decodes (the SFU may also send probing packets).
  json received_video() {
    auto report = await_sdp([&](SdpCallback cb) { sub->GetStats(std::move(cb)); });
    json found = json::object();
    if (!report) return found;
    for (const auto& e : json::parse(report.value())) {
      if (e.value("type", "") != "inbound-rtp" || e.value("kind", "") != "video") continue;
      if (found.empty() || e.contains("framesDecoded")) found = e;
      if (e.contains("framesDecoded")) break;
    }
    return found;
  }
  const json& video_consumer() const { return consumers.at(1); }

 private:
  std::thread still_;
  std::atomic<bool> stop_still_{false};
};

TEST_F(EngineStatsTest, SentStreamsCountTheirEncoderHeadersAndWaitAndTransportsNameTheProfile) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 60; }, 8s));
  const json sent = sent_video();
  EXPECT_GT(sent.value("totalEncodeTime", 0.0), 0.0);
  EXPECT_LT(sent.value("totalEncodeTime", 1e9), 0.1 * sent["framesEncoded"].get<double>());
  EXPECT_GT(sent.value("totalEncodedBytesTarget", 0.0), 0.0);
  // Retransmission is negotiated for video: the counts are there before anything is resent.
  EXPECT_TRUE(sent.contains("retransmittedPacketsSent")) << sent.dump();
  EXPECT_TRUE(sent.contains("retransmittedBytesSent")) << sent.dump();
  for (const char* kind : {"audio", "video"}) {
    SCOPED_TRACE(kind);
    const json out = entry(*pub, "outbound-rtp", kind);
    // Every packet has its 12 bytes and the extensions we write (mid, transport-wide number).
    EXPECT_GT(out.value("headerBytesSent", 0.0), 16 * out.value("packetsSent", 1e9)) << out.dump();
    // Every packet waited a little on its way to the socket: the video's behind its queue.
    const double packets = out.value("packetsSent", 0.0);
    EXPECT_GT(out.value("totalPacketSendDelay", 0.0), 0.0) << out.dump();
    EXPECT_LT(out.value("totalPacketSendDelay", 1e9), 0.05 * packets) << out.dump();
  }
  for (auto* pc : {pub.get(), sub.get()}) {
    EXPECT_EQ(entry(*pc, "transport").value("srtpCipher", ""), "SRTP_AES128_CM_HMAC_SHA1_80");
  }
}

// Every received packet's header is counted on its stream: at least the fixed 12 bytes each,
// never its payload.
TEST_F(EngineStatsTest, ReceivedStreamsCountTheirHeaders) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 30; }, 8s));
  const json audio_before = entry(*sub, "inbound-rtp", "audio");
  const json video_before = received_video();
  const int frames = video_sink.frames();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > frames + 30; }, 5s));
  const json audio_after = entry(*sub, "inbound-rtp", "audio");
  const json video_after = received_video();
  const auto rise = [](const json& before, const json& after, const char* key) {
    return after.value(key, 0.0) - before.value(key, 0.0);
  };
  for (const auto& [kind, before, after] :
       {std::tuple{"audio", audio_before, audio_after}, {"video", video_before, video_after}}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(after.contains("headerBytesReceived")) << after.dump();
    EXPECT_GE(after["headerBytesReceived"].get<double>(),
              12 * after.value("packetsReceived", 1e9))
        << after.dump();
    EXPECT_GE(rise(before, after, "headerBytesReceived"),
              12 * rise(before, after, "packetsReceived"))
        << before.dump() << "\n"
        << after.dump();
  }
  // An audio packet's header is its 12 bytes and the SFU's few extensions, less than its Opus
  // payload: no payload is counted as header.
  EXPECT_LT(rise(audio_before, audio_after, "headerBytesReceived"),
            rise(audio_before, audio_after, "bytesReceived"))
      << audio_after.dump();
}

struct QpCase {
  const char* name;
  const char* codec;
  std::vector<std::string> fmtp;
  double max_qp;  // the codec's quantizer range
};

class EngineStatsCodecTest : public EngineStatsTest,
                             public ::testing::WithParamInterface<QpCase> {};

// Both ends of a stream read the same quantizers from the bitstream, in every coded form.
TEST_P(EngineStatsCodecTest, BothEndsSumTheSameQuantizersPerFrame) {
  const QpCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_video_call(c.codec, c.fmtp));
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 30; }, 8s));
  const json sent_before = sent_video();
  const json received_before = received_video();
  const int frames = video_sink.frames();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > frames + 30; }, 5s));
  const json sent = sent_video();
  const json received = received_video();
  ASSERT_TRUE(sent.contains("qpSum") && received.contains("qpSum")) << sent.dump() << "\n"
                                                                    << received.dump();
  const auto per_frame = [](const json& before, const json& after, const char* frames_key) {
    return (after["qpSum"].get<double>() - before["qpSum"].get<double>()) /
           (after[frames_key].get<double>() - before[frames_key].get<double>());
  };
  const double sent_qp = per_frame(sent_before, sent, "framesEncoded");
  const double received_qp = per_frame(received_before, received, "framesDecoded");
  EXPECT_GT(sent_qp, 0);
  EXPECT_LE(sent_qp, c.max_qp);
  EXPECT_NEAR(received_qp, sent_qp, 1 + 0.2 * sent_qp) << sent.dump() << "\n" << received.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EngineStatsCodecTest,
    ::testing::Values(
        QpCase{"H264Baseline", "H264", {"profile-level-id=42e01f", "packetization-mode=1"}, 51},
        QpCase{"H264High", "H264", {"profile-level-id=640c1f", "packetization-mode=1"}, 51},
        QpCase{"H265", "H265", {}, 51}, QpCase{"VP8", "VP8", {}, 127}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A stream that stops for more than five seconds is one pause of about that long, not a freeze.
// Under load webrtcbin timed the silent sender out and dropped the stream from its statistics
// for good; the stream's record, the pause counted on it, went with it.
TEST_F(EngineStatsTest, AStreamPausedAtTheSfuIsOnePause) {
  const auto started = Clock::now();
  ASSERT_NO_FATAL_FAILURE(start_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 45; }, 8s));
  const json before = received_video();
  ASSERT_EQ(before.value("pauseCount", -1.0), 0.0) << before.dump();
  sfu->request("pauseConsumer", {{"consumerId", video_consumer()["id"]}});
  const auto paused = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - paused >= 5500ms; }, 7s));
  sfu->request("resumeConsumer", {{"consumerId", video_consumer()["id"]}});
  const auto resumed = Clock::now();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames_between(resumed, Clock::now()) > 5; }, 3s));
  const json after = received_video();
  EXPECT_EQ(after.value("pauseCount", 0.0), 1.0) << after.dump();
  EXPECT_GE(after.value("totalPausesDuration", 0.0), 5.0);
  // About the longest time the picture stood still: under load the SFU's answers to the pause
  // and the resume, and the key frame after it, take seconds, so the gap outgrows the 5.5 s.
  const auto first = video_sink.first_frame_after(started);
  ASSERT_TRUE(first.has_value());
  const double gap =
      std::chrono::duration<double>(video_sink.longest_gap(*first, Clock::now())).count();
  EXPECT_NEAR(after.value("totalPausesDuration", 1e9), gap, 0.5) << after.dump();
  // The time between decoded frames holds the pause and about as much again before it: 45
  // frames, 1.5 s at 30 fps. A sanitized receiver decodes the first of them in a burst as it
  // catches up (0.94 s seen), so the floor is divided there.
  EXPECT_GT(after.value("totalInterFrameDelay", 0.0),
            after.value("totalPausesDuration", 1e9) + 1 / testing::kSlowdown)
      << after.dump();
  EXPECT_LT(after.value("totalInterFrameDelay", 1e9),
            std::chrono::duration<double>(Clock::now() - started).count())
      << after.dump();
  EXPECT_EQ(after.value("freezeCount", -1.0), before.value("freezeCount", 0.0));
  // The packets since the pause add to the count before it.
  EXPECT_GT(after.value("packetsReceived", 0.0), before.value("packetsReceived", 0.0));
}

// A key frame asked for in a steady stream is several times the size of the frames before it.
TEST_F(EngineStatsTest, AKeyFrameInASteadyStreamIsAHugeFrame) {
  ASSERT_NO_FATAL_FAILURE(start_still_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 60; }, 8s));
  const json before = sent_video();
  ASSERT_TRUE(before.contains("hugeFramesSent")) << before.dump();
  sfu->request("requestKeyFrame", {{"consumerId", video_consumer()["id"]}});
  json after;
  EXPECT_TRUE(wait_until(
      [&] {
        after = sent_video();
        return after.value("keyFramesEncoded", 0.0) > before.value("keyFramesEncoded", 0.0);
      },
      3s));
  EXPECT_GT(after.value("hugeFramesSent", 0.0), before.value("hugeFramesSent", 0.0))
      << before.dump() << "\n"
      << after.dump();
}

// Packets lost on the way to the SFU come again on the retransmission SSRC and are counted as
// retransmitted on the stream they repair.
TEST_F(EngineStatsTest, PacketsLostOnTheWayAreCountedAsRetransmitted) {
  relay_publisher = true;
  ASSERT_NO_FATAL_FAILURE(start_video_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 10; }, 8s));
  sfu->request("setLoss", {{"transportId", pub_transport["id"]}, {"fraction", 0.1}});
  json sent;
  EXPECT_TRUE(wait_until(
      [&] {
        sent = sent_video();
        return sent.value("retransmittedPacketsSent", 0.0) >= 3;
      },
      8s))
      << sent.dump();
  const double packets = sent.value("retransmittedPacketsSent", 0.0);
  const double bytes = sent.value("retransmittedBytesSent", 0.0);
  // The repaired packets' payloads, each under the MTU.
  EXPECT_GT(bytes, 10 * packets);
  EXPECT_LT(bytes, 1400 * packets);
}

}  // namespace
}  // namespace ploxa::webrtc
