// Peer connections going away: what a closed one releases, and closing from its own callbacks.
#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <mutex>

#include "peer_connection_impl.h"
#include "peer_pair.h"
#include "ploxa/webrtc/webrtc_context.h"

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
    {
      std::lock_guard lock(self->mutex_);
      ++self->released_;
    }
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

}  // namespace
}  // namespace ploxa::webrtc
