// Test support: a live call through the local SFU with our engine on both ends, a tone and
// 320x240 video published on one connection and both consumed on a second.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::webrtc::testing {

namespace w = ploxa::webrtc;
using namespace std::chrono_literals;

class LiveCallFixture : public TwoClientFixture {
 protected:
  using json = nlohmann::json;

  // A tone and video (320x240 unless given, with `noise` as MediaPump takes it) published, both
  // consumed on a second connection.
  void start_call(int width = 320, int height = 240, std::uint8_t noise = 0) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    auto audio_source = w::make_ref_counted<w::PloxaAudioSource>();
    auto video_source = w::make_ref_counted<w::PloxaVideoSource>();
    w::RtpTransceiverInit init;
    init.direction = w::RtpTransceiverDirection::kSendOnly;
    init.stream_ids = {"0"};
    auto audio = pub->AddTransceiver(context->factory()->CreateAudioTrack(audio_source), init);
    auto video = pub->AddTransceiver(context->factory()->CreateVideoTrack(video_source), init);
    ASSERT_TRUE(audio && video);
    senders = {audio.value()->sender(), video.value()->sender()};
    pump = std::make_unique<w::testing::MediaPump>(audio_source, video_source, width, height, 440.0,
                                                   noise);
    ASSERT_NO_FATAL_FAILURE(negotiate_send());
    ASSERT_TRUE(wait_until(
        [&] { return pub_observer.last_connection() == w::PeerConnectionState::kConnected; }, 5s));
    ASSERT_NO_FATAL_FAILURE(consume_all());
  }

  void negotiate_send() {
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    for (const auto& m : w::testing::read_offer(local))
      producers.push_back(produce(m.kind, w::testing::produce_parameters(m)));
    ASSERT_NO_FATAL_FAILURE(apply_answer(w::testing::build_send_answer(local, pub_transport)));
  }

  // Every producer consumed on the subscriber's connection.
  void consume_all() {
    ASSERT_NO_FATAL_FAILURE(open_subscriber());
    for (const auto& producer : producers) consume(producer, router["rtpCapabilities"]);
    ASSERT_NO_FATAL_FAILURE(receive(w::testing::build_recv_offer(sub_transport, consumers)));
    connect_transport(sub_transport, sub->local_description().value());
    for (auto& t : sub->GetTransceivers()) receivers.push_back(t->receiver());
    ASSERT_TRUE(wait_until(
        [&] { return sub_observer.last_connection() == w::PeerConnectionState::kConnected; }, 5s));
  }

  std::vector<w::ScopedRefPtr<w::RtpSenderInterface>> senders;
  std::vector<std::string> producers;
  std::vector<w::ScopedRefPtr<w::RtpReceiverInterface>> receivers;
};

}  // namespace ploxa::webrtc::testing
