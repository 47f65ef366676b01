// Our engine's statistics of a live call through the local SFU, read through the typed
// readers: every report GetStats gives (connection, sender, receiver) must read whole.
//
// With PLOXA_STATS_CAPTURE_DIR set, the two connection reports are also written there (how
// tests/fixtures/engine_*_report.json were captured).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "ploxa/stats/report.h"
#include "ploxa/testing/media/sfu_control.h"
#include "ploxa/testing/media/sfu_fixture.h"
#include "ploxa/testing/media/strict_observer.h"
#include "ploxa/testing/media/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::stats {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using webrtc::testing::await_done;
using webrtc::testing::await_sdp;
using webrtc::testing::wait_until;
namespace w = ploxa::webrtc;

// A publisher hears its states and candidates; it is never given a remote track.
std::set<w::testing::Callback> publisher_callbacks() {
  auto all = w::testing::all_callbacks();
  all.erase(w::testing::Callback::kTrack);
  return all;
}

// One report as text and as read.
struct Taken {
  std::string text;
  StatsReport report;
};

template <class T>
std::vector<T> all_of(const StatsReport& report) {
  std::vector<T> out;
  for (const auto& entry : report) {
    if (const T* record = std::get_if<T>(&entry.value)) out.push_back(*record);
  }
  return out;
}

class LiveStatsTest : public w::testing::SfuFixture {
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

  // One report through the text reader; a failure fails the test with its text.
  Taken take(const std::function<void(w::SdpCallback)>& get, const char* what) {
    SCOPED_TRACE(what);
    auto text = await_sdp(get);
    EXPECT_TRUE(text) << text.error().message;
    if (!text) return {};
    auto report = read_report(text.value(), failures);
    EXPECT_TRUE(report) << what << ": " << report.error().to_string() << "\n" << text.value();
    if (!report) return {};
    // The parsed-value path reads it the same.
    auto from_value = read_report_from_value(json::parse(text.value()));
    EXPECT_TRUE(from_value && *from_value == *report) << what;
    return {text.value(), std::move(*report)};
  }

  // Every report the engine gives for this call, once.
  std::vector<Taken> take_all(Taken& pub_all, Taken& sub_all) {
    pub_all = take([&](w::SdpCallback cb) { pub->GetStats(std::move(cb)); }, "sender connection");
    sub_all = take([&](w::SdpCallback cb) { sub->GetStats(std::move(cb)); }, "receiver connection");
    std::vector<Taken> parts;
    for (auto& s : senders) {
      parts.push_back(
          take([&](w::SdpCallback cb) { pub->GetStats(s.get(), std::move(cb)); }, "sender"));
    }
    for (auto& r : receivers) {
      parts.push_back(
          take([&](w::SdpCallback cb) { sub->GetStats(r.get(), std::move(cb)); }, "receiver"));
    }
    return parts;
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
  ReadFailureLog failures;
};

double sent_bytes(const StatsReport& report) {
  double sum = 0;
  for (const auto& o : all_of<OutboundRtp>(report)) {
    std::visit([&](const auto& r) { sum += r.attributes.maybe_bytes_sent.value_or(0); }, o);
  }
  return sum;
}

double sent_packets(const StatsReport& report) {
  double sum = 0;
  for (const auto& o : all_of<OutboundRtp>(report)) {
    std::visit([&](const auto& r) { sum += r.attributes.maybe_packets_sent.value_or(0); }, o);
  }
  return sum;
}

double received(const StatsReport& report, std::optional<double> InboundRtpOptionalAttributes::*m) {
  double sum = 0;
  for (const auto& i : all_of<InboundRtp>(report)) sum += (i.attributes.*m).value_or(0);
  return sum;
}

void write_capture(const std::string& name, const std::string& text) {
  const char* dir = std::getenv("PLOXA_STATS_CAPTURE_DIR");
  if (dir == nullptr) return;
  std::ofstream(std::string(dir) + "/" + name) << text << "\n";
}

TEST_F(LiveStatsTest, EveryReportOfALiveCallReadsThroughTheTypedReaders) {
  ASSERT_NO_FATAL_FAILURE(start_call());
  // Receiver and sender reports come about once a second: wait for some 40 frames first.
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > 40; }, 8s));
  Taken pub1, sub1;
  const auto parts1 = take_all(pub1, sub1);
  ASSERT_FALSE(HasFailure());
  const int frames = video_sink.frames();
  ASSERT_TRUE(wait_until([&] { return video_sink.frames() > frames + 15; }, 5s));
  Taken pub2, sub2;
  const auto parts2 = take_all(pub2, sub2);
  ASSERT_FALSE(HasFailure());
  write_capture("engine_sender_report.json", pub2.text);
  write_capture("engine_receiver_report.json", sub2.text);

  // Counters rise between the two reads.
  EXPECT_GT(sent_bytes(pub2.report), sent_bytes(pub1.report));
  EXPECT_GT(sent_packets(pub2.report), sent_packets(pub1.report));
  EXPECT_GT(received(sub2.report, &InboundRtpOptionalAttributes::maybe_bytes_received),
            received(sub1.report, &InboundRtpOptionalAttributes::maybe_bytes_received));
  EXPECT_GT(received(sub2.report, &InboundRtpOptionalAttributes::maybe_packets_received),
            received(sub1.report, &InboundRtpOptionalAttributes::maybe_packets_received));
  EXPECT_GT(all_of<Transport>(pub2.report).at(0).bytes_sent,
            all_of<Transport>(pub1.report).at(0).bytes_sent);

  // Each stream names its codec, and the codec is the one negotiated.
  for (const auto* taken : {&pub2, &sub2}) {
    std::set<std::string> mimes;
    for (const auto& c : all_of<Codec>(taken->report)) mimes.insert(c.mime_type);
    EXPECT_EQ(mimes, (std::set<std::string>{"audio/opus", "video/VP8"}));
  }
  for (const auto& o : all_of<OutboundRtp>(pub2.report)) {
    std::visit([&](const auto& r) { EXPECT_TRUE(r.maybe_codec_id.has_value()); }, o);
  }
  const auto inbound = all_of<InboundRtp>(sub2.report);
  ASSERT_EQ(inbound.size(), 2U);
  for (const auto& i : inbound) {
    ASSERT_TRUE(i.maybe_codec_id.has_value());
    for (const auto& c : all_of<Codec>(sub2.report)) {
      if (c.id != *i.maybe_codec_id) continue;
      EXPECT_EQ(c.mime_type, i.kind == InboundRtpKind::Audio ? "audio/opus" : "video/VP8");
    }
  }

  // Candidates the right way round: the SFU's is the remote one, and the pair says so too.
  const double sfu_port = pub_transport["iceCandidates"][0]["port"].get<double>();
  const auto remote = all_of<RemoteCandidate>(pub2.report);
  const auto local = all_of<LocalCandidate>(pub2.report);
  ASSERT_FALSE(remote.empty());
  ASSERT_FALSE(local.empty());
  for (const auto& c : remote) EXPECT_EQ(c.port, sfu_port);
  for (const auto& c : local) EXPECT_NE(c.port, sfu_port);
  const auto pairs = all_of<CandidatePair>(pub2.report);
  ASSERT_FALSE(pairs.empty());
  const auto selected = all_of<Transport>(pub2.report).at(0).maybe_selected_candidate_pair_id;
  ASSERT_TRUE(selected.has_value());
  for (const auto& p : pairs) {
    if (p.id != *selected) continue;
    EXPECT_TRUE(std::any_of(local.begin(), local.end(),
                            [&](const auto& c) { return c.id == p.local_candidate_id; }));
    EXPECT_TRUE(std::any_of(remote.begin(), remote.end(),
                            [&](const auto& c) { return c.id == p.remote_candidate_id; }));
    EXPECT_EQ(p.state, "succeeded");
  }

  // A sender's or receiver's own report holds its own stream only.
  for (const auto& part : parts2) {
    EXPECT_EQ(all_of<OutboundRtp>(part.report).size() + all_of<InboundRtp>(part.report).size(), 1U)
        << part.text;
  }
  EXPECT_EQ(parts1.size(), parts2.size());
}

}  // namespace
}  // namespace ploxa::stats
