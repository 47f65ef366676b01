// Publishes a 440 Hz tone and 640x480 video through the local SFU, consumes both back and
// prints what arrived: frame rate and size, tone frequency, audio level, time to connect and
// to the first decoded frame. Replaced by the Python demo once the binding exists.
#include <fmt/format.h>

#include <cstdio>

#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace {

using namespace ploxa::webrtc;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The state is atomic so that run() can poll it while a callback stores a new one from another
// thread.
class StateObserver : public PeerConnectionObserver {
 public:
  void OnConnectionChange(PeerConnectionState state) override { last.store(state); }
  std::atomic<PeerConnectionState> last{PeerConnectionState::kNew};
};

// Measured on the steady clock, so a change of the system time cannot distort the figures.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Negotiates by hand in two halves, publish and then consume. The exit code depends on whether
// video frames and audio chunks came back, not on the measured figures.
int run() {
  testing::SfuProcess sfu;
  const auto router = sfu.request("createRouter");
  auto created = WebRtcContext::create({});
  // Index 0 holds the context; any other alternative means creation failed, and std::get<0> below
  // would throw.
  if (created.index() != 0) return 1;
  auto context = std::move(std::get<0>(created));
  const auto& factory = context->factory();

  // Declared before the connection that keeps a pointer to it, so it is destroyed after that
  // connection. recv_state follows the same order.
  StateObserver send_state;
  auto sender = factory->CreatePeerConnection({}, &send_state).value();
  const auto send_transport = sfu.request("createWebRtcTransport");
  auto audio = make_ref_counted<PloxaAudioSource>();
  auto video = make_ref_counted<PloxaVideoSource>();
  RtpTransceiverInit init;
  init.direction = RtpTransceiverDirection::kSendOnly;
  (void)sender->AddTransceiver(factory->CreateAudioTrack(audio), init);
  (void)sender->AddTransceiver(factory->CreateVideoTrack(video), init);
  testing::MediaPump pump(audio, video, 640, 480);
  // Taken before the offer, so the publish time covers the SDP steps and the SFU requests as well
  // as the connection itself.
  const auto t0 = Clock::now();
  auto offer = testing::await_sdp([&](SdpCallback cb) { sender->CreateOffer({}, std::move(cb)); });
  (void)testing::await_done([&](DoneCallback cb) {
    sender->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
  });
  // The DTLS parameters, the answer and the producer parameters are all derived from this one
  // description, which keeps them consistent.
  const auto local = sender->local_description().value();
  // Sent before the answer is applied, so the SFU already has our DTLS parameters when the sender
  // starts to connect.
  sfu.request("connectTransport", {{"transportId", send_transport["id"]},
                                   {"dtlsParameters", testing::dtls_parameters(local)}});
  (void)testing::await_done([&](DoneCallback cb) {
    // The SFU replies with transport parameters rather than SDP, so the answer is put together
    // here from our own offer.
    sender->SetRemoteDescription(SdpType::kAnswer,
                                 testing::build_send_answer(local, send_transport), std::move(cb));
  });
  std::vector<std::string> producers;
  // One producer for each media section of the offer; the ids are what the consume requests refer
  // to later.
  for (const auto& m : testing::read_offer(local)) {
    producers.push_back(
        sfu.request("produce", {{"transportId", send_transport["id"]},
                                {"kind", m.kind},
                                {"rtpParameters", testing::produce_parameters(m)}})["id"]);
  }
  testing::wait_until([&] { return send_state.last.load() == PeerConnectionState::kConnected; },
                      5s);
  std::printf("publish: connected after %.0f ms\n", ms_since(t0));

  StateObserver recv_state;
  auto receiver = factory->CreatePeerConnection({}, &recv_state).value();
  const auto recv_transport = sfu.request("createWebRtcTransport");
  std::vector<json> consumers;
  for (const auto& p : producers) {
    consumers.push_back(sfu.request("consume", {{"transportId", recv_transport["id"]},
                                                {"producerId", p},
                                                {"rtpCapabilities", router["rtpCapabilities"]}}));
  }
  // Starts after the consume requests, so unlike the publish time it leaves out the setup of the
  // consumers.
  const auto t1 = Clock::now();
  (void)testing::await_done([&](DoneCallback cb) {
    // The roles are reversed on this side: the offer is built from the SFU's consumers, and the
    // receiver answers.
    receiver->SetRemoteDescription(
        SdpType::kOffer, testing::build_recv_offer(recv_transport, consumers), std::move(cb));
  });
  auto answer =
      testing::await_sdp([&](SdpCallback cb) { receiver->CreateAnswer({}, std::move(cb)); });
  (void)testing::await_done([&](DoneCallback cb) {
    receiver->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  });
  // Attached before the SFU gets the receiver's DTLS parameters, so that the first decoded media
  // is not missed.
  testing::RecordingAudioSink audio_sink;
  testing::CountingVideoSink video_sink;
  auto transceivers = receiver->GetTransceivers();
  for (auto& t : transceivers) {
    auto track = t->receiver()->track();
    // The casts are unchecked, so the media kind has to be tested first.
    if (track->media_kind() == MediaKind::kAudio)
      static_cast<AudioTrack*>(track.get())->AddSink(&audio_sink);
    else
      static_cast<VideoTrack*>(track.get())->AddOrUpdateSink(&video_sink);
  }
  sfu.request(
      "connectTransport",
      {{"transportId", recv_transport["id"]},
       {"dtlsParameters", testing::dtls_parameters(receiver->local_description().value())}});
  testing::wait_until([&] { return recv_state.last.load() == PeerConnectionState::kConnected; },
                      5s);
  std::printf("consume: connected after %.0f ms\n", ms_since(t1));
  testing::wait_until([&] { return video_sink.frames() > 0; }, 5s);
  // Counted from t1 again, so this figure includes the time to connect.
  std::printf("consume: first decoded frame after %.0f ms\n", ms_since(t1));
  const auto from = Clock::now();
  // The 4 s limit lies above the 3 s window, so the window decides when to go on. The frames of
  // that same window are divided by 3: 90 frames print as 30.0.
  testing::wait_until([&] { return Clock::now() - from >= 3s; }, 4s);
  std::printf("video: %.1f frames/s at %dx%d\n", video_sink.frames_between(from, from + 3s) / 3.0,
              video_sink.width(), video_sink.height());
  std::printf("audio: %.1f Hz tone (sent 440 Hz), %zu chunks of 10 ms\n",
              testing::estimate_frequency(audio_sink.samples(), 48000, 1.0),
              audio_sink.chunk_count());
  for (auto& t : transceivers) {
    for (const auto& s : t->receiver()->GetSources()) {
      // Sources without a level are skipped. The level is a positive distance below full scale, so
      // 30 is printed as -30 dBov.
      if (s.audio_level)
        std::printf("audio level: %.3f (%d dBov)\n", audio_level_from_dbov(*s.audio_level),
                    -*s.audio_level);
    }
  }
  // The sinks are declared after the receiver and so destroyed before it; they must be detached
  // while they still exist.
  for (auto& t : transceivers) {
    auto track = t->receiver()->track();
    if (track->media_kind() == MediaKind::kAudio)
      static_cast<AudioTrack*>(track.get())->RemoveSink(&audio_sink);
    else
      static_cast<VideoTrack*>(track.get())->RemoveSink(&video_sink);
  }
  // Stops the media before the connections it feeds are closed.
  pump.stop();
  receiver->Close();
  sender->Close();
  return video_sink.frames() > 0 && audio_sink.chunk_count() > 0 ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    // Exceptions end with the same exit code as a run in which media failed to arrive.
    std::fprintf(stderr, "demo failed: %s\n", e.what());
    return 1;
  }
}
