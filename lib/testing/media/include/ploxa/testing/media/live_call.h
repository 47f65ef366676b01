// Test support: a live call through the local SFU with our engine on both ends, a tone and
// 320x240 video published on one connection and both consumed on a second.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ploxa/testing/media/sfu_control.h"
#include "ploxa/testing/media/sfu_fixture.h"
#include "ploxa/testing/media/strict_observer.h"
#include "ploxa/testing/media/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc::testing {

namespace w = ploxa::webrtc;
using namespace std::chrono_literals;

// A publisher hears its states and candidates; it is never given a remote track.
inline std::set<Callback> publisher_callbacks() {
  auto all = all_callbacks();
  all.erase(Callback::kTrack);
  return all;
}

// A test calls start_call(), which publishes, waits for the publisher to connect, and then
// consumes. negotiate_send() leaves the producer ids that consume() reads, so the order is fixed.
// The SFU, its router data and the peer connection factory come from SfuFixture.
class LiveCallFixture : public SfuFixture {
 protected:
  using json = nlohmann::json;

  // The sinks come off first, while tracks and sink are both alive: `video_sink` is the last
  // member, so it is destroyed before the tracks that point to it. The null checks cover a call
  // that failed before everything was created.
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
    // Audio first, then video: senders[0] carries the tone and senders[1] the picture.
    senders = {audio.value()->sender(), video.value()->sender()};
    pump = std::make_unique<w::testing::MediaPump>(audio_source, video_source);
    // A failed ASSERT in a helper returns from that helper only, so the wrapper is needed to stop
    // here as well.
    ASSERT_NO_FATAL_FAILURE(negotiate_send());
    ASSERT_TRUE(wait_until(
        [&] { return pub_observer.last_connection() == w::PeerConnectionState::kConnected; }, 5s));
    ASSERT_NO_FATAL_FAILURE(consume());
  }

  // Offers from our engine and answers on the SFU's behalf. The SFU is driven by transport, DTLS
  // and RTP parameters, so each SDP is translated in one direction or the other.
  void negotiate_send() {
    auto offer = await_sdp([&](w::SdpCallback cb) { pub->CreateOffer({}, std::move(cb)); });
    ASSERT_TRUE(offer) << offer.error().message;
    ASSERT_TRUE(await_done([&](w::DoneCallback cb) {
      pub->SetLocalDescription(w::SdpType::kOffer, offer.value(), std::move(cb));
    }));
    // Read back after it has been applied; the DTLS parameters, the producers and the answer are
    // all derived from this one text.
    const auto local = pub->local_description().value();
    sfu->request("connectTransport", {{"transportId", pub_transport["id"]},
                                      {"dtlsParameters", w::testing::dtls_parameters(local)}});
    // Creates one producer per media section and keeps the ids in the order of the offer.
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

  // The roles are reversed here: the offer is built from the SFU's transport and consumers, and
  // our engine answers it. Needs `producers` filled, since each entry becomes one consumer.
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
    // Has to follow SetLocalDescription, because the DTLS parameters are taken from the applied
    // answer.
    sfu->request(
        "connectTransport",
        {{"transportId", sub_transport["id"]},
         {"dtlsParameters", w::testing::dtls_parameters(sub->local_description().value())}});
    for (auto& t : sub->GetTransceivers()) {
      receivers.push_back(t->receiver());
      auto track = t->receiver()->track();
      // Every receiver is kept, but only video tracks get the sink; this check is also what makes
      // the cast to VideoTrack below valid.
      if (track->media_kind() != w::MediaKind::kVideo) continue;
      video_tracks.push_back(track);
      static_cast<w::VideoTrack*>(track.get())->AddOrUpdateSink(&video_sink);
    }
    ASSERT_TRUE(wait_until(
        [&] { return sub_observer.last_connection() == w::PeerConnectionState::kConnected; }, 5s));
  }

  // Each observer is declared before its connection. Members are destroyed in reverse order, so
  // the observer outlives the connection that was given its address.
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
  // Shared by all the video tracks, which hold its plain address until TearDown removes it.
  w::testing::CountingVideoSink video_sink;
};

}  // namespace ploxa::webrtc::testing
