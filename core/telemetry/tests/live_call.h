// Test support: a live call through the local SFU, our engine on both ends (a tone and
// 320x240 video published, both consumed on a second connection), and its collection
// iterations in the form of fixture_snapshots.h.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fixture_snapshots.h"
#include "ploxa/testing/media/sfu_control.h"
#include "ploxa/testing/media/sfu_fixture.h"
#include "ploxa/testing/media/strict_observer.h"
#include "ploxa/testing/media/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::telemetry::testing {

using namespace std::chrono_literals;
namespace w = ploxa::webrtc;
using nlohmann::json;
using webrtc::testing::await_done;
using webrtc::testing::await_sdp;
using webrtc::testing::wait_until;

inline std::set<w::testing::Callback> publisher_callbacks() {
  auto all = w::testing::all_callbacks();
  all.erase(w::testing::Callback::kTrack);
  return all;
}

inline std::string media_tag(w::MediaKind kind) {
  return kind == w::MediaKind::kVideo ? "cam-video" : "cam-audio";
}

class LiveCall : public w::testing::SfuFixture {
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
inline Sent sent_in(const json& connection_report) {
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

}  // namespace ploxa::telemetry::testing
