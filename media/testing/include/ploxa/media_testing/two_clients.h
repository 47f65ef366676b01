// Two of our peer connections as clients of the local SFU, driven as the media client library
// drives them: a publisher that offers, takes the SFU's answer and produces, and a subscriber
// that answers the SFU's offer for its consumers. The tests against the SFU build their calls
// from these steps; every wait has a deadline.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/sfu_fixture.h"
#include "ploxa/media_testing/strict_observer.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc::testing {

// A publisher hears its states and candidates; it is never given a remote track.
inline std::set<Callback> publisher_callbacks() {
  auto all = all_callbacks();
  all.erase(Callback::kTrack);
  return all;
}

class TwoClientFixture : public SfuFixture {
 protected:
  void TearDown() override {
    for (auto& t : sub_tracks) {
      if (t->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(t.get())->RemoveSink(&audio_sink);
      else
        static_cast<VideoTrack*>(t.get())->RemoveSink(&video_sink);
    }
    if (sub) sub->Close();
    if (pub) pub->Close();
    if (pump) pump->stop();
  }

  // The publisher's peer connection and its transport at the SFU, reached through the SFU's
  // relay when `relay_publisher` is set (so a test can drop its packets).
  void open_publisher(const RtcConfiguration& config = {}) {
    auto created = context->factory()->CreatePeerConnection(config, &pub_observer);
    ASSERT_TRUE(created);
    pub = created.value();
    pub_transport = sfu->request("createWebRtcTransport", {{"relayed", relay_publisher}});
  }

  // The publisher's offer, applied; `local` is then its local description.
  void offer(std::string& local, const OfferAnswerOptions& options = {}) {
    auto made = await_sdp([&](SdpCallback cb) { pub->CreateOffer(options, std::move(cb)); });
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      pub->SetLocalDescription(SdpType::kOffer, made.value(), std::move(cb));
    }));
    local = pub->local_description().value();
  }

  void apply_answer(const std::string& answer) {
    auto set = await_done([&](DoneCallback cb) {
      pub->SetRemoteDescription(SdpType::kAnswer, answer, std::move(cb));
    });
    ASSERT_TRUE(set) << set.error().message;
  }

  // A producer on the publisher's transport; answers its id.
  std::string produce(const std::string& kind, const nlohmann::json& rtp_parameters) {
    return sfu
        ->request("produce", {{"transportId", pub_transport["id"]},
                              {"kind", kind},
                              {"rtpParameters", rtp_parameters}})
        .at("id")
        .get<std::string>();
  }

  // The SFU learns the DTLS fingerprint a local description names.
  void connect_transport(const nlohmann::json& transport, const std::string& local) {
    sfu->request("connectTransport",
                 {{"transportId", transport["id"]}, {"dtlsParameters", dtls_parameters(local)}});
  }

  // The subscriber's peer connection and its transport at the SFU, reached through the SFU's
  // relay when `relay_subscriber` is set.
  void open_subscriber(const RtcConfiguration& config = {}) {
    auto created = context->factory()->CreatePeerConnection(config, &sub_observer);
    ASSERT_TRUE(created);
    sub = created.value();
    sub_transport =
        sfu->request("createWebRtcTransport", relay_subscriber ? nlohmann::json{{"relayed", true}}
                                                               : nlohmann::json::object());
  }

  // A consumer of `producer` on the subscriber's transport, added to `consumers`.
  void consume(const std::string& producer, const nlohmann::json& capabilities,
               bool paused = false) {
    consumers.push_back(sfu->request("consume", {{"transportId", sub_transport["id"]},
                                                 {"producerId", producer},
                                                 {"rtpCapabilities", capabilities},
                                                 {"paused", paused}}));
  }

  // The subscriber answers the SFU's offer; each track it had not seen gets the sink of its kind.
  void receive(const std::string& offer) {
    auto set = await_done(
        [&](DoneCallback cb) { sub->SetRemoteDescription(SdpType::kOffer, offer, std::move(cb)); });
    ASSERT_TRUE(set) << set.error().message;
    auto answer = await_sdp([&](SdpCallback cb) { sub->CreateAnswer({}, std::move(cb)); });
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      sub->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
    }));
    for (auto& t : sub->GetTransceivers()) {
      auto track = t->receiver()->track();
      if (std::any_of(sub_tracks.begin(), sub_tracks.end(),
                      [&](const MediaStreamTrack& known) { return known.get() == track.get(); }))
        continue;
      sub_tracks.push_back(track);
      if (track->media_kind() == MediaKind::kAudio)
        static_cast<AudioTrack*>(track.get())->AddSink(&audio_sink);
      else
        static_cast<VideoTrack*>(track.get())->AddOrUpdateSink(&video_sink);
    }
  }

  StrictObserver pub_observer{publisher_callbacks()};
  PeerConnection pub;
  nlohmann::json pub_transport;
  bool relay_publisher = false;  // set before open_publisher
  std::unique_ptr<MediaPump> pump;
  StrictObserver sub_observer{all_callbacks()};
  PeerConnection sub;
  nlohmann::json sub_transport;
  bool relay_subscriber = false;  // set before open_subscriber
  std::vector<nlohmann::json> consumers;
  std::vector<MediaStreamTrack> sub_tracks;  // each with the sink of its kind until TearDown
  RecordingAudioSink audio_sink;
  CountingVideoSink video_sink;
};

}  // namespace ploxa::webrtc::testing
