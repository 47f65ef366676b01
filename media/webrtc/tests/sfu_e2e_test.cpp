// Our peer connections against the real SFU (tools/testservice) on loopback: publish opus
// and VP8, consume them back, pause and resume, and key-frame requests reaching the encoder.
#include <gtest/gtest.h>

#include <set>

#include "ploxa/testing/media/sfu_control.h"
#include "ploxa/testing/media/sfu_fixture.h"
#include "ploxa/testing/media/strict_observer.h"
#include "ploxa/testing/media/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::await_done;
using testing::await_sdp;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

// A publisher hears its states and candidates; it is never given a remote track.
std::set<testing::Callback> publisher_callbacks() {
  auto all = testing::all_callbacks();
  all.erase(testing::Callback::kTrack);
  return all;
}

struct Publisher {
  testing::StrictObserver observer{publisher_callbacks()};
  PeerConnection pc;
  json transport;
  testing::OfferedMedia audio;
  testing::OfferedMedia video;
  std::string audio_producer;
  std::string video_producer;
  std::unique_ptr<testing::MediaPump> pump;
};

struct Subscriber {
  testing::StrictObserver observer{testing::all_callbacks()};
  PeerConnection pc;
  json transport;
  std::vector<json> consumers;
  testing::RecordingAudioSink audio_sink;
  testing::CountingVideoSink video_sink;
  std::vector<MediaStreamTrack> tracks;

  ~Subscriber() {
    for (auto& t : tracks) {
      if (t->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(t.get())->RemoveSink(&audio_sink);
      else
        static_cast<VideoTrack*>(t.get())->RemoveSink(&video_sink);
    }
    if (pc) pc->Close();
  }
};

class SfuTest : public testing::SfuFixture {
 protected:
  void TearDown() override {
    if (publisher.pc) publisher.pc->Close();
    if (publisher.pump) publisher.pump->stop();
  }

  void publish(RtcConfiguration config = {}) {
    auto& p = publisher;
    auto created = context->factory()->CreatePeerConnection(config, &p.observer);
    ASSERT_TRUE(created);
    p.pc = created.value();
    p.transport = sfu->request("createWebRtcTransport");
    auto audio_source = make_ref_counted<PloxaAudioSource>();
    auto video_source = make_ref_counted<PloxaVideoSource>();
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(p.pc->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init));
    ASSERT_TRUE(p.pc->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init));
    p.pump = std::make_unique<testing::MediaPump>(audio_source, video_source, 640, 480);
    auto offer = await_sdp([&](SdpCallback cb) { p.pc->CreateOffer({}, std::move(cb)); });
    ASSERT_TRUE(offer) << offer.error().message;
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      p.pc->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
    }));
    const auto local = p.pc->local_description().value();
    sfu->request("connectTransport", {{"transportId", p.transport["id"]},
                                      {"dtlsParameters", testing::dtls_parameters(local)}});
    const auto answer = testing::build_send_answer(local, p.transport);
    auto set = await_done([&](DoneCallback cb) {
      p.pc->SetRemoteDescription(SdpType::kAnswer, answer, std::move(cb));
    });
    ASSERT_TRUE(set) << set.error().message;
    for (const auto& m : testing::read_offer(local)) {
      const auto id =
          sfu->request("produce", {{"transportId", p.transport["id"]},
                                   {"kind", m.kind},
                                   {"rtpParameters", testing::produce_parameters(m)}})["id"];
      (m.kind == "audio" ? p.audio : p.video) = m;
      (m.kind == "audio" ? p.audio_producer : p.video_producer) = id.get<std::string>();
    }
    ASSERT_TRUE(p.observer.wait_for(PeerConnectionState::kConnected, 5s));
  }

  void subscribe(Subscriber& s, bool paused, RtcConfiguration config = {}) {
    auto created = context->factory()->CreatePeerConnection(config, &s.observer);
    ASSERT_TRUE(created);
    s.pc = created.value();
    s.transport = sfu->request("createWebRtcTransport");
    for (const auto& producer : {publisher.audio_producer, publisher.video_producer}) {
      s.consumers.push_back(sfu->request("consume", {{"transportId", s.transport["id"]},
                                                     {"producerId", producer},
                                                     {"rtpCapabilities", router["rtpCapabilities"]},
                                                     {"paused", paused}}));
    }
    const auto offer = testing::build_recv_offer(s.transport, s.consumers);
    auto set = await_done([&](DoneCallback cb) {
      s.pc->SetRemoteDescription(SdpType::kOffer, offer, std::move(cb));
    });
    ASSERT_TRUE(set) << set.error().message;
    auto answer = await_sdp([&](SdpCallback cb) { s.pc->CreateAnswer({}, std::move(cb)); });
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      s.pc->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
    }));
    // The tracks exist before any media arrives.
    for (auto& t : s.pc->GetTransceivers()) {
      auto track = t->receiver()->track();
      s.tracks.push_back(track);
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->AddSink(&s.audio_sink);
      else
        static_cast<VideoTrack*>(track.get())->AddOrUpdateSink(&s.video_sink);
    }
    ASSERT_EQ(s.tracks.size(), 2U);
    sfu->request("connectTransport",
                 {{"transportId", s.transport["id"]},
                  {"dtlsParameters", testing::dtls_parameters(s.pc->local_description().value())}});
    ASSERT_TRUE(s.observer.wait_for(PeerConnectionState::kConnected, 5s));
  }

  Publisher publisher;
};

TEST_F(SfuTest, ProducerStatisticsCountOurAnnouncedSsrcs) {
  ASSERT_NO_FATAL_FAILURE(publish());
  for (const auto* media : {&publisher.audio, &publisher.video}) {
    SCOPED_TRACE(media->kind);
    const auto producer =
        media == &publisher.audio ? publisher.audio_producer : publisher.video_producer;
    EXPECT_TRUE(wait_until(
        [&] {
          for (const auto& stat : sfu->request("getProducerStats", {{"producerId", producer}})) {
            if (stat.value("ssrc", 0U) == media->ssrc && stat.value("packetCount", 0) > 10)
              return true;
          }
          return false;
        },
        5s));
  }
}

TEST_F(SfuTest, ConsumedToneAndFramesArriveIntact) {
  ASSERT_NO_FATAL_FAILURE(publish());
  Subscriber s;
  ASSERT_NO_FATAL_FAILURE(subscribe(s, false));
  ASSERT_TRUE(
      wait_until([&] { return s.video_sink.frames() > 5 && s.audio_sink.chunk_count() > 50; }, 5s))
      << "frames " << s.video_sink.frames() << ", audio chunks " << s.audio_sink.chunk_count();
  const auto from = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - from >= 2s; }, 3s));
  EXPECT_GE(s.video_sink.frames_between(from, from + 2s), 50);
  EXPECT_EQ(s.video_sink.width(), 640);
  EXPECT_EQ(s.video_sink.height(), 480);
  EXPECT_FALSE(s.audio_sink.bad_chunk_size());
  EXPECT_NEAR(testing::estimate_frequency(s.audio_sink.samples(), 48000, 0.5), 440.0, 10.0);
  // The RFC 6464 level we wrote comes back: a tone at a quarter of full scale is about 15 dBov.
  auto sources = s.pc->GetTransceivers()[0]->receiver()->GetSources();
  ASSERT_EQ(sources.size(), 1U);
  ASSERT_TRUE(sources[0].audio_level.has_value());
  EXPECT_NEAR(*sources[0].audio_level, 15, 3);
}

TEST_F(SfuTest, PauseAndResumeAtTheSfuStopAndRestartMedia) {
  ASSERT_NO_FATAL_FAILURE(publish());
  Subscriber s;
  ASSERT_NO_FATAL_FAILURE(subscribe(s, false));
  ASSERT_TRUE(wait_until([&] { return s.video_sink.frames() > 5; }, 5s));
  for (const auto& c : s.consumers) sfu->request("pauseConsumer", {{"consumerId", c["id"]}});
  const auto paused = Clock::now();
  // What was in flight drains through the jitter buffer; then nothing comes.
  ASSERT_TRUE(wait_until([&] { return Clock::now() - paused >= 800ms; }, 2s));
  EXPECT_EQ(s.video_sink.frames_between(paused + 300ms, paused + 800ms), 0);
  const auto chunks = s.audio_sink.chunk_count();
  for (const auto& c : s.consumers) sfu->request("resumeConsumer", {{"consumerId", c["id"]}});
  const auto resumed = Clock::now();
  EXPECT_TRUE(wait_until([&] { return s.video_sink.first_frame_after(resumed).has_value(); }, 2s));
  EXPECT_TRUE(wait_until([&] { return s.audio_sink.chunk_count() > chunks + 20; }, 2s));
}

TEST_F(SfuTest, NewConsumerDecodesSoonBecauseKeyFrameRequestsReachTheEncoder) {
  RtcConfiguration config;
  config.keyframe_interval_frames = 900;  // 30 s at 30 fps: only a request can bring one sooner
  ASSERT_NO_FATAL_FAILURE(publish(config));
  // Let the stream's first key frame age, so only a request can bring the next one.
  const auto published = Clock::now();
  ASSERT_TRUE(wait_until([&] { return Clock::now() - published >= 1500ms; }, 2s));
  Subscriber s;
  ASSERT_NO_FATAL_FAILURE(subscribe(s, true));
  for (const auto& c : s.consumers) sfu->request("resumeConsumer", {{"consumerId", c["id"]}});
  const auto resumed = Clock::now();
  ASSERT_TRUE(wait_until([&] { return s.video_sink.first_frame_after(resumed).has_value(); }, 3s));
  const auto delay = *s.video_sink.first_frame_after(resumed) - resumed;
  EXPECT_LT(delay, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
                          << " ms";
}

}  // namespace
}  // namespace ploxa::webrtc

namespace ploxa::webrtc {
namespace {

std::uint64_t packets_at_sfu(testing::SfuProcess& sfu, const std::string& producer) {
  std::uint64_t count = 0;
  for (const auto& stat : sfu.request("getProducerStats", {{"producerId", producer}})) {
    count += stat.value("packetCount", std::uint64_t{0});
  }
  return count;
}

TEST_F(SfuTest, IceRestartThroughTheAgentKeepsMediaFlowing) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_TRUE(wait_until([&] { return packets_at_sfu(*sfu, publisher.video_producer) > 30; }, 5s));
  const auto ice =
      sfu->request("restartIce", {{"transportId", publisher.transport["id"]}})["iceParameters"];
  const auto ice_changes = publisher.observer.ice_states().size();
  auto restarted = publisher.pc->RestartIce(ice["usernameFragment"], ice["password"]);
  ASSERT_TRUE(restarted) << restarted.error().message;
  // The agent runs its checks again against the new credentials and comes back.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto seen = publisher.observer.ice_states();
        return seen.size() > ice_changes && (seen.back() == IceConnectionState::kConnected ||
                                             seen.back() == IceConnectionState::kCompleted);
      },
      5s));
  const auto before = packets_at_sfu(*sfu, publisher.video_producer);
  EXPECT_TRUE(
      wait_until([&] { return packets_at_sfu(*sfu, publisher.video_producer) > before + 60; }, 5s));
  EXPECT_EQ(publisher.pc->peer_connection_state(), PeerConnectionState::kConnected);
  EXPECT_FALSE(publisher.pc->RestartIce("", "x")) << "credentials are required";
}

TEST_F(SfuTest, StatisticsReportOurOutboundStreams) {
  ASSERT_NO_FATAL_FAILURE(publish());
  ASSERT_TRUE(wait_until([&] { return packets_at_sfu(*sfu, publisher.video_producer) > 30; }, 5s));
  auto report = await_sdp([&](SdpCallback cb) { publisher.pc->GetStats(std::move(cb)); });
  ASSERT_TRUE(report) << report.error().message;
  const auto doc = json::parse(report.value());
  bool video_ssrc = false;
  for (const auto& [id, stat] : doc.items()) {
    if (stat.is_object() && stat.value("type", std::string()) == "outbound-rtp" &&
        stat.value("ssrc", 0U) == publisher.video.ssrc) {
      video_ssrc = true;
    }
  }
  EXPECT_TRUE(video_ssrc) << report.value().substr(0, 2000);
}

}  // namespace
}  // namespace ploxa::webrtc
