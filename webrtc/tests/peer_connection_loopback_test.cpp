// Two of our peer connections negotiate directly (offer/answer, trickled candidates) and
// carry a tone and video from one to the other.
#include <gtest/gtest.h>

#include <map>

#include "ploxa/webrtc/webrtc_context.h"
#include "test_media.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using testing::await_done;
using testing::await_sdp;
using testing::wait_until;

// Records state changes and forwards candidates to the other side.
class Observer : public PeerConnectionObserver {
 public:
  // The callbacks append under the mutex because the test body polls the same list through
  // saw_connection while negotiation and media are still running.
  void OnConnectionChange(PeerConnectionState state) override {
    std::lock_guard lock(mutex);
    connection.push_back(state);
  }
  void OnSignalingChange(SignalingState state) override {
    std::lock_guard lock(mutex);
    signaling.push_back(state);
  }
  void OnIceCandidate(int mline, const std::string& candidate) override {
    // The call's result is discarded, so a refused candidate does not fail a test by itself; it
    // would show up only as a missing connection or missing media.
    if (peer != nullptr) (void)(*peer)->AddIceCandidate(mline, candidate);
  }
  void OnTrack(ScopedRefPtr<RtpTransceiverInterface> transceiver) override {
    std::lock_guard lock(mutex);
    tracks.push_back(transceiver);
  }
  // Searches the whole history rather than the latest state, so a poll that comes late still finds
  // a state that has since been left.
  bool saw_connection(PeerConnectionState state) {
    std::lock_guard lock(mutex);
    return std::find(connection.begin(), connection.end(), state) != connection.end();
  }

  std::mutex mutex;
  std::vector<PeerConnectionState> connection;
  std::vector<SignalingState> signaling;
  std::vector<ScopedRefPtr<RtpTransceiverInterface>> tracks;
  // Points at the fixture's handle, not at the connection itself, hence the double dereference
  // above. It stays null until SetUp has both connections, and candidates are dropped while it is
  // null.
  PeerConnection* peer = nullptr;
};

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = WebRtcContext::create({});
    // Index 0 is the alternative that holds the context; std::get<0> below would throw on the
    // other one.
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    auto a = context->factory()->CreatePeerConnection({}, &observer_a);
    auto b = context->factory()->CreatePeerConnection({}, &observer_b);
    ASSERT_TRUE(a && b);
    sender = a.value();
    receiver = b.value();
    // The wiring is crossed: observer_a listens to the sender and feeds the receiver, and
    // observer_b does the reverse.
    observer_a.peer = &receiver;
    observer_b.peer = &sender;
  }
  void TearDown() override {
    // The handles are still empty if SetUp stopped at an assertion, so each is checked before use.
    if (sender) sender->Close();
    if (receiver) receiver->Close();
  }

  // Offer from the sender, answer from the receiver.
  void negotiate() {
    auto offer = await_sdp([&](SdpCallback cb) { sender->CreateOffer({}, std::move(cb)); });
    ASSERT_TRUE(offer) << offer.error().message;
    // Both sides get the same offer text, and each step waits for the previous one to complete.
    // The receiver needs the remote offer in place before it can create an answer.
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      sender->SetLocalDescription(SdpType::kOffer, offer.value(), std::move(cb));
    }));
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      receiver->SetRemoteDescription(SdpType::kOffer, offer.value(), std::move(cb));
    }));
    auto answer = await_sdp([&](SdpCallback cb) { receiver->CreateAnswer({}, std::move(cb)); });
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      receiver->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
    }));
    // Applying the answer here completes the exchange on the sender's side.
    ASSERT_TRUE(await_done([&](DoneCallback cb) {
      sender->SetRemoteDescription(SdpType::kAnswer, answer.value(), std::move(cb));
    }));
  }

  // Members are destroyed in reverse order, so the connection handles go first, then the observers
  // they were given, and the context last.
  std::unique_ptr<WebRtcContext> context;
  Observer observer_a;
  Observer observer_b;
  PeerConnection sender;
  PeerConnection receiver;
};

TEST_F(LoopbackTest, ToneAndVideoArriveDecoded) {
  auto audio_source = make_ref_counted<PloxaAudioSource>();
  auto video_source = make_ref_counted<PloxaVideoSource>();
  auto audio_track = context->factory()->CreateAudioTrack(audio_source);
  auto video_track = context->factory()->CreateVideoTrack(video_source);
  RtpTransceiverInit init;
  // Media flows one way only; the receiver adds no transceivers of its own and gets them from the
  // offer.
  init.direction = RtpTransceiverDirection::kSendOnly;
  ASSERT_TRUE(sender->AddTransceiver(audio_track, init));
  ASSERT_TRUE(sender->AddTransceiver(video_track, init));
  testing::MediaPump pump(audio_source, video_source);
  negotiate();

  // The receiver's tracks exist once the offer is set, before any media.
  auto transceivers = receiver->GetTransceivers();
  // One transceiver for each AddTransceiver call on the sender: audio and video.
  ASSERT_EQ(transceivers.size(), 2U);
  testing::RecordingAudioSink audio_sink;
  testing::CountingVideoSink video_sink;
  for (auto& t : transceivers) {
    auto track = t->receiver()->track();
    // The kind check is what makes the static_cast to the concrete track type valid.
    if (track->media_kind() == MediaKind::kAudio)
      static_cast<AudioTrack*>(track.get())->AddSink(&audio_sink);
    else
      static_cast<VideoTrack*>(track.get())->AddOrUpdateSink(&video_sink);
  }
  EXPECT_TRUE(
      wait_until([&] { return observer_a.saw_connection(PeerConnectionState::kConnected); }, 5s));
  // Both counts must be reached within the same five seconds; 15 frames with 99 chunks still
  // fails.
  ASSERT_TRUE(
      wait_until([&] { return video_sink.frames() >= 15 && audio_sink.chunk_count() >= 100; }, 5s))
      << "frames " << video_sink.frames() << " chunks " << audio_sink.chunk_count();
  EXPECT_EQ(video_sink.width(), 320);
  EXPECT_EQ(video_sink.height(), 240);
  EXPECT_FALSE(audio_sink.bad_chunk_size());
  // Accepts an estimate from 430 to 450 Hz, which shows that the decoded audio is the tone and not
  // just chunks of the right size.
  EXPECT_NEAR(testing::estimate_frequency(audio_sink.samples(), 48000, 0.5), 440.0, 10.0);
  // The tracks were given raw pointers to sinks on this stack frame, so the sinks are detached
  // before they go out of scope.
  for (auto& t : transceivers) {
    auto track = t->receiver()->track();
    if (track->media_kind() == MediaKind::kAudio)
      static_cast<AudioTrack*>(track.get())->RemoveSink(&audio_sink);
    else
      static_cast<VideoTrack*>(track.get())->RemoveSink(&video_sink);
  }
}

// The offer request must still report back after Close, with an error instead of a description.
// TearDown closes the sender again, so this test also relies on a second Close being harmless.
TEST_F(LoopbackTest, OperationsAfterCloseFailOnce) {
  sender->Close();
  auto offer = await_sdp([&](SdpCallback cb) { sender->CreateOffer({}, std::move(cb)); });
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error().kind, ErrorKind::kInvalidState);
  EXPECT_EQ(sender->signaling_state(), SignalingState::kClosed);
  auto added = sender->AddTransceiver(MediaKind::kAudio);
  EXPECT_FALSE(added);
}

// Uses a fresh receiver, so the refusal comes from the text itself; the error kind must be invalid
// argument, unlike the invalid state reported after Close.
TEST_F(LoopbackTest, UnparsableDescriptionIsRefused) {
  auto status = await_done([&](DoneCallback cb) {
    receiver->SetRemoteDescription(SdpType::kOffer, "not sdp", std::move(cb));
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace ploxa::webrtc
