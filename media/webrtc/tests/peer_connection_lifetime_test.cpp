// Peer connections going away: what a closed one releases, and closing from its own callbacks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <nss.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "gst_util.h"
#include "peer_connection_impl.h"
#include "peer_pair.h"
#include "slow_dtls_disposal.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "video_codecs.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;
using testing::Callback;
using testing::StrictObserver;

std::size_t entries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n;
}

// Counts pipelines finalized, through a weak reference on each.
class ReleaseWatch {
 public:
  void watch(GstElement* pipeline) {
    std::lock_guard lock(mutex_);
    ++watched_;
    g_object_weak_ref(G_OBJECT(pipeline), &ReleaseWatch::on_finalized, this);
  }
  bool wait_all_released(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return released_cv_.wait_for(lock, deadline, [&] { return released_ == watched_; });
  }
  std::size_t released() {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  static void on_finalized(gpointer self_ptr, GObject* /*gone*/) {
    auto* self = static_cast<ReleaseWatch*>(self_ptr);
    // Notified under the lock: the waiter may return and destroy the watch as soon as the
    // count is seen, and the last pipeline can go on another thread.
    std::lock_guard lock(self->mutex_);
    ++self->released_;
    self->released_cv_.notify_all();
  }

  std::mutex mutex_;  // guards the counts
  std::condition_variable released_cv_;
  std::size_t watched_ = 0;
  std::size_t released_ = 0;
};

class LifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
  }

  // Two peer connections connect with audio, then both close and are dropped.
  void call_and_close() {
    StrictObserver observer_a(testing::all_callbacks());
    StrictObserver observer_b(testing::all_callbacks());
    auto a = context->factory()->CreatePeerConnection({}, &observer_a);
    auto b = context->factory()->CreatePeerConnection({}, &observer_b);
    ASSERT_TRUE(a && b);
    PeerConnection sender = a.value();
    PeerConnection receiver = b.value();
    for (auto* pc : {&sender, &receiver})
      watch.watch(static_cast<PeerConnectionImpl*>(pc->get())->pipeline());
    observer_a.forward_candidates_to(&receiver);
    observer_b.forward_candidates_to(&sender);
    RtpTransceiverInit init;
    init.direction = RtpTransceiverDirection::kSendOnly;
    ASSERT_TRUE(sender->AddTransceiver(
        context->factory()->CreateAudioTrack(make_ref_counted<PloxaAudioSource>()), init));
    ASSERT_NO_FATAL_FAILURE(testing::negotiate(sender, receiver));
    EXPECT_TRUE(observer_a.wait_for(PeerConnectionState::kConnected));
    EXPECT_TRUE(observer_b.wait_for(PeerConnectionState::kConnected));
    sender->Close();
    receiver->Close();
  }

  std::unique_ptr<WebRtcContext> context;
  ReleaseWatch watch;
};

// A closed peer connection was never freed: each message its bus dropped held the pipeline,
// with its threads and sockets (4 threads and 28 descriptors per connection).
TEST_F(LifetimeTest, ClosedConnectionsReleaseTheirPipelinesThreadsAndDescriptors) {
  // The first call loads GStreamer's plugins and starts its shared threads.
  ASSERT_NO_FATAL_FAILURE(call_and_close());
  ASSERT_TRUE(watch.wait_all_released(5s));
  const std::size_t threads = entries("/proc/self/task");
  const std::size_t descriptors = entries("/proc/self/fd");
  constexpr int kPairs = 25;
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(call_and_close());
  }
  EXPECT_TRUE(watch.wait_all_released(10s))
      << watch.released() << " of " << 2 * (kPairs + 1) << " pipelines released";
  // Some slack for GStreamer's pooled threads, far below one connection's worth each.
  EXPECT_LE(entries("/proc/self/task"), threads + 8);
  EXPECT_LE(entries("/proc/self/fd"), descriptors + 8);
}

// A call's end crashed now and then on GStreamer's clock thread (SIGSEGV, once in some 5,600).
// A DTLS connection whose last retransmission timer ended while its decoder was being disposed
// removed its handler from the decoder's closure list, which that disposal had just cleared.
TEST_F(LifetimeTest, ACallClosedWhileItsDtlsTimersArePendingIsReleased) {
  testing::SlowDtlsDecoderDisposal slow(2s);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(call_and_close());
  }
  EXPECT_TRUE(watch.wait_all_released(30s));
  EXPECT_TRUE(slow.wait_all_disposed(30s)) << slow.counts();
}

// libsrtp opens NSS with each of its ciphers and closes it with the last: after the start-up
// work, a call's end leaves it open, so the next call's sessions do not set it up again.
TEST_F(LifetimeTest, CallsLeaveSrtpCryptoOpenAfterTheStartUpWork) {
  for (std::size_t step = 0; gst::preload_call_element(step); ++step) {
  }
  ASSERT_NO_FATAL_FAILURE(call_and_close());
  ASSERT_TRUE(watch.wait_all_released(5s));
  EXPECT_TRUE(NSS_IsInitialized());
}

bool plugin_loaded(const char* factory_name) {
  GstElementFactory* factory = gst_element_factory_find(factory_name);
  if (factory == nullptr) return false;
  GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory));
  const bool loaded = plugin != nullptr && gst_plugin_is_loaded(plugin);
  if (plugin != nullptr) gst_object_unref(plugin);
  gst_object_unref(factory);
  return loaded;
}

// A format's first received stream loaded its decoder's plugin on the streaming thread its
// packets wait on: on a loaded machine an H.264 call showed no picture in its first 5 s while
// FFmpeg's plugin and its libraries loaded. An offer that will bring H.264 has the decoder
// loaded once it is answered, with no packet come (the bound is the machine's, not the call's); a peer connection
// offered nothing does not load it (FFmpeg's plugin costs every process tens of MB).
TEST_F(LifetimeTest, AnOfferedFormatsDecoderIsLoadedBeforeItsStream) {
  const char* decoder = h264_decoder();
  if (decoder == nullptr) GTEST_SKIP() << "this machine decodes no H.264";
  StrictObserver observer(testing::all_callbacks());
  auto pc = context->factory()->CreatePeerConnection({}, &observer);
  ASSERT_TRUE(pc);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(plugin_loaded(decoder));
  const std::string offer =
      "v=0\r\no=- 1000 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\n"
      "a=group:BUNDLE 0\r\n"
      "m=video 7 UDP/TLS/RTP/SAVPF 102\r\nc=IN IP4 127.0.0.1\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
      "a=ice-ufrag:lifetimeufrag\r\na=ice-pwd:lifetimepasswordlifetimepass\r\n"
      "a=fingerprint:sha-256 "
      "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
      "a=setup:actpass\r\na=mid:0\r\na=sendonly\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtcp-fb:102 nack\r\na=rtcp-fb:102 nack pli\r\n"
      "a=msid:stream0 track0\r\na=ssrc:1111 cname:lifetime\r\na=ssrc:1111 msid:stream0 track0\r\n";
  ASSERT_TRUE(testing::await_done([&](DoneCallback cb) {
    pc.value()->SetRemoteDescription(SdpType::kOffer, offer, std::move(cb));
  }));
  auto answer =
      testing::await_sdp([&](SdpCallback cb) { pc.value()->CreateAnswer({}, std::move(cb)); });
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(testing::await_done([&](DoneCallback cb) {
    pc.value()->SetLocalDescription(SdpType::kAnswer, answer.value(), std::move(cb));
  }));
  // Nothing tells of a plugin's load: looked at every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!plugin_loaded(decoder) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(plugin_loaded(decoder));
  pc.value()->Close();
}

// An observer callback ran under the peer connection's slot mutex and Close took the same
// mutex: closing (or dropping the last reference) from inside a callback hung for ever.
TEST_F(LifetimeTest, ClosingFromItsOwnCallbackReturns) {
  enum class How { kClose, kDropLastReference };
  for (const How how : {How::kClose, How::kDropLastReference}) {
    SCOPED_TRACE(how == How::kClose ? "Close" : "last reference dropped");
    StrictObserver observer({Callback::kSignaling});
    auto created = context->factory()->CreatePeerConnection({}, &observer);
    ASSERT_TRUE(created);
    auto pc = std::make_shared<PeerConnection>(created.value());
    watch.watch(static_cast<PeerConnectionImpl*>(pc->get())->pipeline());
    std::mutex mutex;
    std::condition_variable returned_cv;
    bool returned = false;
    observer.set_hook([&](Callback) {
      std::shared_ptr<PeerConnection> held;
      {
        std::lock_guard lock(mutex);
        held.swap(pc);
      }
      if (held == nullptr) return;
      if (how == How::kClose) (*held)->Close();
      held.reset();
      // Notified under the lock: the waiter's condition variable may go once it wakes.
      std::lock_guard lock(mutex);
      returned = true;
      returned_cv.notify_all();
    });
    (void)(*pc)->AddTransceiver(MediaKind::kAudio);
    PeerConnection raw = *pc;
    auto offer = testing::await_sdp([&](SdpCallback cb) { raw->CreateOffer({}, cb); });
    ASSERT_TRUE(offer) << offer.error().message;
    raw->SetLocalDescription(SdpType::kOffer, offer.value(), [](Status) {});
    raw = PeerConnection();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(returned_cv.wait_for(lock, 5s, [&] { return returned; }))
        << "the callback did not return";
  }
  EXPECT_TRUE(watch.wait_all_released(5s));
}

// A peer connection kept raw pointers to its factory's threads: one that outlived the
// factory posted to freed threads.
TEST_F(LifetimeTest, PeerConnectionOutlivingItsFactoryFailsAsClosed) {
  StrictObserver observer({});
  auto created = context->factory()->CreatePeerConnection({}, &observer);
  ASSERT_TRUE(created);
  PeerConnection pc = created.value();
  auto audio = context->factory()->CreateAudioTrack(make_ref_counted<PloxaAudioSource>());
  context.reset();
  auto added = pc->AddTransceiver(audio, {});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind, ErrorKind::kInvalidState);
  auto offer = testing::await_sdp([&](SdpCallback cb) { pc->CreateOffer({}, cb); });
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error().message, "peer connection is closed");
  EXPECT_EQ(pc->signaling_state(), SignalingState::kClosed);
  EXPECT_TRUE(pc->GetTransceivers().empty());
  pc->Close();
}

}  // namespace
}  // namespace ploxa::webrtc
