// The transceivers a peer connection hands out keep their webrtcbin transceiver on the
// signalling thread, as the peer connection does; a GStreamer callback never waits for it.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_connection_impl.h"
#include "ploxa/media_testing/strict_observer.h"
#include "ploxa/webrtc/webrtc_context.h"
#include "signaling_call.h"

namespace ploxa::webrtc {
namespace {

using namespace std::chrono_literals;

std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Records the thread of every property read or write on one webrtcbin transceiver, through
// the transceiver class's property functions.
class PropertyAccessWatch {
 public:
  explicit PropertyAccessWatch(GstWebRTCRTPTransceiver* watched) {
    klass_ = G_OBJECT_CLASS(g_type_class_ref(GST_TYPE_WEBRTC_RTP_TRANSCEIVER));
    std::lock_guard lock(mutex_);
    watched_ = watched;
    get_ = klass_->get_property;
    set_ = klass_->set_property;
    klass_->get_property = &PropertyAccessWatch::on_get;
    klass_->set_property = &PropertyAccessWatch::on_set;
  }
  ~PropertyAccessWatch() {
    klass_->get_property = get_;
    klass_->set_property = set_;
    g_type_class_unref(klass_);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(threads_, {});
  }

 private:
  static void note(GObject* object) {
    std::lock_guard lock(mutex_);
    if (object == G_OBJECT(watched_)) threads_.push_back(current_thread_name());
  }
  static void on_get(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    note(object);
    get_(object, id, value, spec);
  }
  static void on_set(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    note(object);
    set_(object, id, value, spec);
  }

  GObjectClass* klass_ = nullptr;
  // Static: GObject's property functions carry no user data.
  static inline std::mutex mutex_;  // guards the members below
  static inline GstWebRTCRTPTransceiver* watched_ = nullptr;
  static inline std::vector<std::string> threads_;
  static inline void (*get_)(GObject*, guint, GValue*, GParamSpec*) = nullptr;
  static inline void (*set_)(GObject*, guint, const GValue*, GParamSpec*) = nullptr;
};

class SignalingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    auto made = context->factory()->CreatePeerConnection({}, &observer);
    ASSERT_TRUE(made);
    pc = made.value();
    auto added = pc->AddTransceiver(MediaKind::kAudio);
    ASSERT_TRUE(added);
    transceiver = added.value();
  }
  void TearDown() override {
    if (pc) pc->Close();
  }
  GstWebRTCRTPTransceiver* gst_transceiver() const {
    return static_cast<RtpTransceiverImpl*>(transceiver.get())->gst();
  }

  std::unique_ptr<WebRtcContext> context;
  testing::StrictObserver observer{testing::all_callbacks()};
  PeerConnection pc;
  ScopedRefPtr<RtpTransceiverInterface> transceiver;
};

struct ControlCall {
  const char* name;
  std::function<void(RtpTransceiverInterface&)> call;
};

const std::vector<ControlCall>& control_calls() {
  static const std::vector<ControlCall> calls = {
      {"mid", [](RtpTransceiverInterface& t) { (void)t.mid(); }},
      {"direction", [](RtpTransceiverInterface& t) { (void)t.direction(); }},
      {"current_direction", [](RtpTransceiverInterface& t) { (void)t.current_direction(); }},
      {"SetDirectionWithError",
       [](RtpTransceiverInterface& t) {
         EXPECT_TRUE(t.SetDirectionWithError(RtpTransceiverDirection::kRecvOnly));
       }},
  };
  return calls;
}

// The transceiver's control methods read and wrote webrtcbin's transceiver on whatever
// thread called them (the media client library's own), beside the signalling thread.
TEST_F(SignalingThreadTest, TransceiverControlCallsRunOnTheSignallingThread) {
  const std::string caller = current_thread_name();
  const std::string signaling = context->factory()->signaling_thread()->name().substr(0, 15);
  ASSERT_NE(caller, signaling);
  PropertyAccessWatch watch(gst_transceiver());
  for (const auto& row : control_calls()) {
    SCOPED_TRACE(row.name);
    row.call(*transceiver);
    const auto threads = watch.take();
    EXPECT_FALSE(threads.empty());
    for (const auto& name : threads) EXPECT_NE(name, caller);
    EXPECT_NE(std::count(threads.begin(), threads.end(), signaling), 0) << "none on " << signaling;
  }
}

// A thread inside one of our GStreamer callbacks is one the signalling thread may be waiting
// on: control calls from it answer at once instead of waiting for the signalling thread.
TEST_F(SignalingThreadTest, CallsFromAGStreamerCallbackDoNotWaitForTheSignallingThread) {
  std::promise<void> release;
  std::promise<void> blocked;
  ASSERT_TRUE(context->factory()->signaling_thread()->PostTask(
      [&blocked, gate = release.get_future().share()] {
        blocked.set_value();
        gate.wait();
      }));
  blocked.get_future().wait();
  struct Answers {
    RtpTransceiverDirection direction = RtpTransceiverDirection::kStopped;
    std::optional<std::string> set_error;
    SignalingState signaling = SignalingState::kStable;
  };
  auto answered = std::async(std::launch::async, [&] {
    const GstCallbackScope in_callback;
    Answers a;
    a.direction = transceiver->direction();
    if (auto status = transceiver->SetDirectionWithError(RtpTransceiverDirection::kRecvOnly);
        !status) {
      a.set_error = status.error().message;
    }
    a.signaling = pc->signaling_state();
    return a;
  });
  const bool in_time = answered.wait_for(10s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(in_time);
  const Answers a = answered.get();
  // webrtcbin's own answer; nothing changed, and the peer connection answers as closed.
  EXPECT_EQ(a.direction, RtpTransceiverDirection::kSendRecv);
  EXPECT_EQ(a.set_error, "not callable from a media thread");
  EXPECT_EQ(a.signaling, SignalingState::kClosed);
  EXPECT_EQ(transceiver->direction(), RtpTransceiverDirection::kSendRecv);
}

}  // namespace
}  // namespace ploxa::webrtc
