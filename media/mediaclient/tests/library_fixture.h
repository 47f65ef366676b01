// The fixture of the library's tests against the local SFU: a loaded device over our engine,
// test media, and helpers that produce, consume and read the SFU's counters.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ploxa/media_testing/sfu_fixture.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "sfu_session.h"

namespace ploxa::mediaclient::testing {

using namespace std::chrono_literals;

class LibraryTest : public webrtc::testing::SfuFixture {
 protected:
  void SetUp() override {
    SfuFixture::SetUp();
    if (HasFatalFailure()) return;
    options = made.options(context->factory().get());
    device.Load(router["rtpCapabilities"], &options);
    audioSource = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
    videoSource = webrtc::make_ref_counted<webrtc::PloxaVideoSource>();
    audioTrack = context->factory()->CreateAudioTrack(audioSource);
    videoTrack = context->factory()->CreateVideoTrack(videoSource);
    pump = std::make_unique<webrtc::testing::MediaPump>(audioSource, videoSource, 640, 480);
  }

  void TearDown() override {
    for (auto& [track, sink] : videoSinks)
      static_cast<webrtc::VideoTrack*>(track.get())->RemoveSink(sink.get());
    for (auto& producer : producers) producer->Close();
    for (auto& consumer : consumers) consumer->Close();
    if (sendTransport) sendTransport->Close();
    if (recvTransport) recvTransport->Close();
    if (pump) pump->stop();
  }

  SendTransport& send() {
    if (!sendTransport) {
      auto t = sfu->request("createWebRtcTransport", {{"relayed", relayed}});
      sendListener = std::make_unique<SfuSendListener>(*sfu, t);
      sendTransport.reset(device.CreateSendTransport(
          sendListener.get(), t["id"].get<std::string>(), t["iceParameters"], t["iceCandidates"],
          t["dtlsParameters"], json::array(), &options, json::object()));
      sendPc = made.last();
    }
    return *sendTransport;
  }

  RecvTransport& recv() {
    if (!recvTransport) {
      auto t = sfu->request("createWebRtcTransport", {{"relayed", relayed}});
      recvListener = std::make_unique<SfuRecvListener>(*sfu, t);
      recvTransport.reset(device.CreateRecvTransport(
          recvListener.get(), t["id"].get<std::string>(), t["iceParameters"], t["iceCandidates"],
          t["dtlsParameters"], json::array(), &options, json::object()));
      recvPc = made.last();
    }
    return *recvTransport;
  }

  Producer* produce(webrtc::MediaStreamTrackInterface* track,
                    const std::vector<webrtc::RtpEncodingParameters>* encodings = nullptr,
                    bool zeroRtpOnPause = false, bool disableTrackOnPause = false) {
    auto* producer = send().Produce(&closes, track, encodings, nullptr, nullptr, false,
                                    zeroRtpOnPause, disableTrackOnPause, json::object());
    producers.emplace_back(producer);
    return producer;
  }

  // Consumes at the SFU (paused), then in the library, then resumes at the SFU.
  Consumer* consume(const Producer& producer) {
    auto c = sfu->request("consume", {{"transportId", recv().GetId()},
                                      {"producerId", producer.GetId()},
                                      {"rtpCapabilities", device.GetRtpCapabilities()},
                                      {"paused", true}});
    auto rtpParameters = c["rtpParameters"];
    auto* consumer = recv().Consume(&closes, c["id"].get<std::string>(), producer.GetId(),
                                    c["kind"].get<std::string>(), &rtpParameters, json::object());
    consumers.emplace_back(consumer);
    sfu->request("resumeConsumer", {{"consumerId", consumer->GetId()}});
    return consumer;
  }

  // Asks the library to consume what the SFU made for a producer, expecting the engine to
  // refuse it (the test sets the refusal). Gives the SSRC it would have been received under.
  std::string consumeRefused(const Producer& producer) {
    auto c = sfu->request("consume", {{"transportId", recv().GetId()},
                                      {"producerId", producer.GetId()},
                                      {"rtpCapabilities", device.GetRtpCapabilities()},
                                      {"paused", true}});
    auto rtpParameters = c["rtpParameters"];
    EXPECT_THROW((void)recv().Consume(&closes, c["id"].get<std::string>(), producer.GetId(),
                                      c["kind"].get<std::string>(), &rtpParameters, json::object()),
                 MediaSoupClientError);
    return std::to_string(rtpParameters["encodings"][0]["ssrc"].get<std::uint32_t>());
  }

  // Counts the frames a consumer's video track delivers.
  webrtc::testing::CountingVideoSink& watch(Consumer& consumer) {
    auto sink = std::make_unique<webrtc::testing::CountingVideoSink>();
    auto* raw = sink.get();
    webrtc::MediaStreamTrack track = webrtc::MediaStreamTrack::retain(consumer.GetTrack());
    static_cast<webrtc::VideoTrack*>(track.get())->AddOrUpdateSink(raw);
    videoSinks.emplace_back(track, std::move(sink));
    return *raw;
  }

  // A call as users make it, through the service's relay: the microphone and the camera (no
  // encodings given: the library's default, in `videoCodec` when set) on a detailed moving
  // picture, several packets a frame, and a subscriber receiving both. The video is consumed
  // first unless `audioFirst`, the m-lines in that order, with `encodings` when given; answers
  // once video frames came.
  struct Call {
    Producer* audio = nullptr;
    Producer* video = nullptr;
    Consumer* audioIn = nullptr;
    Consumer* videoIn = nullptr;
    webrtc::testing::CountingVideoSink* frames = nullptr;
  };
  Call startCall(const json* videoCodec = nullptr, bool audioFirst = false,
                 const std::vector<webrtc::RtpEncodingParameters>* encodings = nullptr) {
    relayed = true;
    pump->stop();
    pump = std::make_unique<webrtc::testing::MediaPump>(audioSource, videoSource, 640, 480, 440.0,
                                                        kDetail);
    Call call;
    call.audio = produce(audioTrack.get());
    call.video = send().Produce(&closes, videoTrack.get(), encodings, nullptr, videoCodec, false,
                                false, false, json::object());
    producers.emplace_back(call.video);
    if (audioFirst) call.audioIn = consume(*call.audio);
    call.videoIn = consume(*call.video);
    if (!audioFirst) call.audioIn = consume(*call.audio);
    call.frames = &watch(*call.videoIn);
    EXPECT_TRUE(webrtc::testing::wait_until([&] { return call.frames->frames() >= 5; },
                                            webrtc::testing::slowed(10s)))
        << "no video frames";
    return call;
  }
  // Random bits added to each luma sample: the picture costs an encoder its whole rate.
  static constexpr std::uint8_t kDetail = 0x1f;

  // The SFU's statistics record of `type` for a producer or consumer (`method` and `key` as
  // the SFU names them), or an empty object.
  json sfuStats(const char* method, const char* key, const std::string& id, const char* type) {
    for (const auto& s : sfu->request(method, {{key, id}})) {
      if (s.value("type", "") == type) return s;
    }
    return json::object();
  }

  // Packets the SFU received for a producer, per rid ("" without rids).
  std::map<std::string, std::uint64_t> packetsAtSfu(const std::string& producerId) {
    std::map<std::string, std::uint64_t> counts;
    for (const auto& s : sfu->request("getProducerStats", {{"producerId", producerId}})) {
      counts[s.value("rid", "")] += s.value("packetCount", std::uint64_t{0});
    }
    return counts;
  }
  std::uint64_t totalPacketsAtSfu(const std::string& producerId) {
    std::uint64_t total = 0;
    for (const auto& [rid, count] : packetsAtSfu(producerId)) total += count;
    return total;
  }
  // True once the SFU's count for the producer grew by `more` packets.
  bool packetsGrow(const std::string& producerId, std::uint64_t more,
                   std::chrono::milliseconds deadline = 10s) {
    const auto from = totalPacketsAtSfu(producerId);
    return webrtc::testing::wait_until([&] { return totalPacketsAtSfu(producerId) >= from + more; },
                                       deadline);
  }

  // True once the SFU's count for the producer has held still for `quiet`: what was sent
  // before a pause (a key frame's paced tail, repairs) has landed.
  bool packetsSettle(const std::string& producerId, std::chrono::milliseconds quiet = 500ms,
                     std::chrono::milliseconds deadline = 5s) {
    auto count = totalPacketsAtSfu(producerId);
    auto since = std::chrono::steady_clock::now();
    return webrtc::testing::wait_until(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if (const auto c = totalPacketsAtSfu(producerId); c != count) {
            count = c;
            since = now;
          }
          return now - since >= quiet;
        },
        deadline);
  }

  // The number of m-lines of a peer connection's local description.
  static std::size_t mLines(RefusingPeerConnection& pc) {
    const auto sdp = pc.local_description().value_or("");
    std::size_t count = 0;
    for (std::size_t at = sdp.find("\nm="); at != std::string::npos; at = sdp.find("\nm=", at + 1))
      ++count;
    return count;
  }

  // Transports made from now on reach the SFU through its relay, which can drop packets.
  bool relayed = false;
  MadePeerConnections made;
  webrtc::ScopedRefPtr<RefusingPeerConnection> sendPc;
  webrtc::ScopedRefPtr<RefusingPeerConnection> recvPc;
  PeerConnection::Options options;
  Device device;
  NoTransportClose closes;
  std::unique_ptr<SfuSendListener> sendListener;
  std::unique_ptr<SfuRecvListener> recvListener;
  std::unique_ptr<SendTransport> sendTransport;
  std::unique_ptr<RecvTransport> recvTransport;
  std::vector<std::unique_ptr<Producer>> producers;
  std::vector<std::unique_ptr<Consumer>> consumers;
  webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> audioSource;
  webrtc::ScopedRefPtr<webrtc::PloxaVideoSource> videoSource;
  webrtc::MediaStreamTrack audioTrack;
  webrtc::MediaStreamTrack videoTrack;
  std::unique_ptr<webrtc::testing::MediaPump> pump;
  std::vector<
      std::pair<webrtc::MediaStreamTrack, std::unique_ptr<webrtc::testing::CountingVideoSink>>>
      videoSinks;
};

}  // namespace ploxa::mediaclient::testing
