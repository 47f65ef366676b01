// A live call through the local SFU (our engine on both ends): the telemetry session's period
// rates against what the engine counted as sent.
//
// With PLOXA_TELEMETRY_CAPTURE set to a file path, the iterations are also written there in
// the fixture form of fixture_snapshots.h (how tests/fixtures/live_call_periods.json was
// captured); certificate entries are left out to keep the file small.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>

#include "fixture_snapshots.h"
#include "ploxa/telemetry/session.h"
#include "ploxa/testing/media/sfu_control.h"
#include "ploxa/testing/media/sfu_fixture.h"
#include "ploxa/testing/media/strict_observer.h"
#include "ploxa/testing/media/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::telemetry {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webrtc::testing::await_done;
using webrtc::testing::await_sdp;
using webrtc::testing::wait_until;
namespace w = ploxa::webrtc;

std::set<w::testing::Callback> publisher_callbacks() {
  auto all = w::testing::all_callbacks();
  all.erase(w::testing::Callback::kTrack);
  return all;
}

std::string media_tag(w::MediaKind kind) {
  return kind == w::MediaKind::kVideo ? "cam-video" : "cam-audio";
}

class LiveTelemetryTest : public w::testing::SfuFixture {
 protected:
  void TearDown() override {
    for (auto& t : video_tracks) static_cast<w::VideoTrack*>(t.get())->RemoveSink(&video_sink);
    if (sub) sub->Close();
    if (pub) pub->Close();
    if (pump) pump->stop();
  }

  // A tone and 320x240 video published, both consumed on a second connection.
  void start_call() {
    auto created = context->factory()->CreatePeerConnection({}, &pub_observer);
    ASSERT_TRUE(created);
    pub = created.value();
    pub_transport = sfu->request("createWebRtcTransport");
    auto audio_source = w::make_ref_counted<w::PloxaAudioSource>();
    auto video_source = w::make_ref_counted<w::PloxaVideoSource>();
    w::RtpTransceiverInit init;
    init.direction = w::RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"0"};
    auto audio = pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init);
    auto video = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
    ASSERT_TRUE(audio && video);
    senders = {audio.value()->sender(), video.value()->sender()};
    pump = std::make_unique<w::testing::MediaPump>(audio_source, video_source);
    ASSERT_NO_FATAL_FAILURE(negotiate_send());
    ASSERT_TRUE(wait_until(
        [&] { return pub_observer.last_connection() == w::PeerConnectionState::kConnected; }, 5s));
    ASSERT_NO_FATAL_FAILURE(consume());
  }

  void negotiate_send() {
    auto offer = await_sdp([&](w::SdpCallback cb) { pub->CreateOffer({}, std::move(cb)); });
    ASSERT_TRUE(offer) << offer.error().message;
    ASSERT_TRUE(await_done([&](w::DoneCallback cb) {
      pub->SetLocalDescription(w::SdpType::kOffer, offer.value(), std::move(cb));
    }));
    const auto local = pub->local_description().value();
    sfu->request("connectTransport", {{"transportId", pub_transport["id"]},
                                      {"dtlsParameters", w::testing::dtls_parameters(local)}});
    for (const auto& m : w::testing::read_offer(local)) {
      producers.push_back(
          sfu->request("produce", {{"transportId", pub_transport["id"]},
                                   {"kind", m.kind},
                                   {"rtpParameters", w::testing::produce_parameters(m)}})["id"]);
    }
    const std::string answer = w::testing::build_send_answer(local, pub_transport);
    auto set = await_done([&](w::DoneCallback cb) {
      pub->SetRemoteDescription(w::SdpType::kAnswer, answer, std::move(cb));
    });
    ASSERT_TRUE(set) << set.error().message;
  }

  void consume() {
    auto created = context->factory()->CreatePeerConnection({}, &sub_observer);
    ASSERT_TRUE(created);
    sub = created.value();
    sub_transport = sfu->request("createWebRtcTransport");
    std::vector<json> consumers;
    for (const auto& producer : producers) {
      consumers.push_back(sfu->request("consume", {{"transportId", sub_transport["id"]},
                                                   {"producerId", producer},
                                                   {"rtpCapabilities", router["rtpCapabilities"]},
                                                   {"paused", false}}));
    }
    const std::string offer = w::testing::build_recv_offer(sub_transport, consumers);
    auto set = await_done([&](w::DoneCallback cb) {
      sub->SetRemoteDescription(w::SdpType::kOffer, offer, std::move(cb));
    });
    ASSERT_TRUE(set) << set.error().message;
    auto answer = await_sdp([&](w::SdpCallback cb) { sub->CreateAnswer({}, std::move(cb)); });
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(await_done([&](w::DoneCallback cb) {
      sub->SetLocalDescription(w::SdpType::kAnswer, answer.value(), std::move(cb));
    }));
    sfu->request(
        "connectTransport",
        {{"transportId", sub_transport["id"]},
         {"dtlsParameters", w::testing::dtls_parameters(sub->local_description().value())}});
    for (auto& t : sub->GetTransceivers()) {
      receivers.push_back(t->receiver());
      auto track = t->receiver()->track();
      if (track->media_kind() != w::MediaKind::kVideo) continue;
      video_tracks.push_back(track);
      static_cast<w::VideoTrack*>(track.get())->AddOrUpdateSink(&video_sink);
    }
    ASSERT_TRUE(wait_until(
        [&] { return sub_observer.last_connection() == w::PeerConnectionState::kConnected; }, 5s));
  }

  // A report as JSON; `rtp_only` keeps just its RTP streams (all a track's registration
  // reads of a producer's or consumer's report).
  json report(const std::function<void(w::SdpCallback)>& get, bool rtp_only = false) {
    auto text = await_sdp(get);
    EXPECT_TRUE(text) << text.error().message;
    if (!text) return json::array();
    auto entries = json::parse(text.value());
    json kept = json::array();
    for (auto& e : entries) {
      const auto type = e.value("type", "");
      if (type == "certificate") continue;
      if (rtp_only && type != "inbound-rtp" && type != "outbound-rtp") continue;
      kept.push_back(std::move(e));
    }
    return kept;
  }

  // One collection iteration as the media session manager would hand it over.
  json period() {
    json recv = {{"stats", report([&](w::SdpCallback cb) { sub->GetStats(std::move(cb)); })},
                 {"consumers", json::array()}};
    for (auto& r : receivers) {
      recv["consumers"].push_back(
          {{"trackId", r->track()->id()},
           {"mediaTag", media_tag(r->media_type())},
           {"peerId", "peer-1"},
           {"stats",
            report([&](w::SdpCallback cb) { sub->GetStats(r.get(), std::move(cb)); }, true)}});
    }
    json send = {{"stats", report([&](w::SdpCallback cb) { pub->GetStats(std::move(cb)); })},
                 {"producers", json::array()}};
    for (auto& s : senders) {
      send["producers"].push_back(
          {{"trackId", (*s->track())->id()},
           {"mediaTag", media_tag(s->media_type())},
           {"stats",
            report([&](w::SdpCallback cb) { pub->GetStats(s.get(), std::move(cb)); }, true)}});
    }
    return {{"recv", std::move(recv)}, {"send", std::move(send)}};
  }

  w::testing::StrictObserver pub_observer{publisher_callbacks()};
  w::PeerConnection pub;
  json pub_transport;
  std::vector<w::ScopedRefPtr<w::RtpSenderInterface>> senders;
  std::unique_ptr<w::testing::MediaPump> pump;
  std::vector<std::string> producers;
  w::testing::StrictObserver sub_observer{w::testing::all_callbacks()};
  w::PeerConnection sub;
  json sub_transport;
  std::vector<w::ScopedRefPtr<w::RtpReceiverInterface>> receivers;
  std::vector<w::MediaStreamTrack> video_tracks;
  w::testing::CountingVideoSink video_sink;
};

// What the sender counted in one connection report: bytes on the wire (at its sockets),
// video payload bytes, and the report's time.
struct Sent {
  double wire = 0;
  double video = 0;
  double timestamp = 0;
};
Sent sent_in(const json& connection_report) {
  Sent out;
  for (const auto& e : connection_report) {
    const auto type = e.value("type", "");
    if (type == "transport") out.wire += e.value("bytesSent", 0.0);
    if (type == "outbound-rtp" && e.value("kind", "") == "video") {
      out.video += e.value("bytesSent", 0.0);
    }
    out.timestamp = e.value("timestamp", 0.0);
  }
  return out;
}

double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

TEST_F(LiveTelemetryTest, PeriodBitRatesMatchWhatTheEngineSent) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 30; }, 8s));
  TelemetrySession session({"example.test", "room"}, "user-session", "meeting-session");
  json periods = json::array();
  std::vector<CalculatedReport> reports;
  constexpr int kPeriods = 6;
  for (int i = 0; i < kPeriods; ++i) {
    // About a second apart: 30 frames at 30 fps.
    const int frames = video_sink.frames();
    if (i > 0) {
      ASSERT_TRUE(wait_until([&] { return video_sink.frames() >= frames + 30; }, 5s));
    }
    periods.push_back(period());
    ASSERT_FALSE(HasFailure());
    ReportsByFamily saved;
    session.ingest_webrtc_metrics_blob_for_multiple_peer_connections(
        testing::snapshots_of(periods.back()), saved);
    reports.push_back(session.get_calculated_stats(std::move(saved)));
  }
  if (const char* path = std::getenv("PLOXA_TELEMETRY_CAPTURE")) {
    std::ofstream(path) << json{{"periods", periods}}.dump() << "\n";
  }

  const auto first = sent_in(periods.front()["send"]["stats"]);
  const auto last = sent_in(periods.back()["send"]["stats"]);
  const double seconds = (last.timestamp - first.timestamp) / 1000;
  ASSERT_GT(seconds, 3);
  const double sent_bps = 8 * (last.wire - first.wire) / seconds;
  const double video_bps = 8 * (last.video - first.video) / seconds;
  ASSERT_GT(video_bps, 20000) << "too little video to compare";

  // The first period has no predecessor and no rate; every later one does.
  EXPECT_EQ(reports.front().send_bits_per_second, 0);
  EXPECT_EQ(reports.front().video_send_bits_per_second, 0);
  std::vector<double> send, recv, video_send, video_recv;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    send.push_back(reports[i].send_bits_per_second);
    recv.push_back(reports[i].recv_bits_per_second);
    video_send.push_back(reports[i].video_send_bits_per_second);
    video_recv.push_back(reports[i].video_recv_bits_per_second);
  }
  const auto near = [](double measured, double expected) {
    return measured > 0.8 * expected && measured < 1.2 * expected;
  };
  // The receiving end also gets the SFU's own header extensions and probing, within a fifth.
  EXPECT_PRED2(near, mean(send), sent_bps);
  EXPECT_PRED2(near, mean(recv), sent_bps);
  EXPECT_PRED2(near, mean(video_send), video_bps);
  EXPECT_PRED2(near, mean(video_recv), video_bps);

  // The user figures of the report period, from the candidate pairs.
  auto summary = session.get_metrics();
  ASSERT_TRUE(summary.has_value());
  ASSERT_TRUE(summary->user_stats.maybe_user_sent_bits_per_sec_avg.has_value());
  EXPECT_PRED2(near, *summary->user_stats.maybe_user_sent_bits_per_sec_avg, sent_bps);
  ASSERT_TRUE(summary->user_stats.maybe_user_recv_bits_per_sec_avg.has_value());
  EXPECT_PRED2(near, *summary->user_stats.maybe_user_recv_bits_per_sec_avg, sent_bps);
  EXPECT_GT(summary->user_stats.sent_packets, 0U);
  EXPECT_GT(summary->user_stats.recv_packets, 0U);
}

}  // namespace
}  // namespace ploxa::telemetry
