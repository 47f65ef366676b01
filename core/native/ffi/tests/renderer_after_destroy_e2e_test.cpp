// A client's renderer once its destroy gave up on it: the destroy has told the host it is done
// with the client, so no frame of it may reach the host's delegate after.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "call_host.h"
#include "child_end.h"

namespace ploxa::native::ffi::testing {
namespace {

void* g_gated_manager = nullptr;
void* gated_user_media(void*, void* factory, void* signaling, void* worker, void* network,
                       const char* constraints) {
  return ploxa_core_context_device_manager_get_user_media(g_gated_manager, factory, signaling,
                                                          worker, network, constraints);
}

// A loopback port whose connections the kernel takes and nobody ever answers.
class UnansweredPort {
 public:
  UnansweredPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~UnansweredPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  std::string meeting_url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/held?bypassRegionDetection=true";
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A virtual camera fed 30 frames a second for the whole test.
class RendererAfterDestroyE2eTest : public CallE2eTest {
 protected:
  PloxaContextParams params() override {
    auto params = context_params();
    params.get_user_media = &gated_user_media;
    return params;
  }
  void SetUp() override {
    CallE2eTest::SetUp();
    g_gated_manager = ploxa_core_context_create_device_manager();
    camera_ =
        ploxa_core_context_create_virtual_camera_device(g_gated_manager, "e2e-cam", 64, 48, "RGBA");
    ASSERT_NE(camera_, nullptr);
    feeder_ = std::thread([this] {
      std::vector<std::uint8_t> frame(64 * 48 * 4, 0xC0);
      std::unique_lock lock(mutex_);
      while (!stop_) {
        ploxa_core_context_virtual_camera_device_write_frame(camera_, frame.data(), frame.size());
        stopped_.wait_for(lock, std::chrono::milliseconds(33), [this] { return stop_; });
      }
    });
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    // Not given up after all (the test stopped early): destroyed as any other.
    if (given_up_ && given_up_->client != nullptr) given_up_.reset();
    clients_.clear();
    if (camera_) ploxa_core_context_track_release(camera_);
    ploxa_core_context_track_release(g_gated_manager);
    g_gated_manager = nullptr;
    // The context's destroy waits for the given-up client's loop, which may use its recorder.
    CallE2eTest::TearDown();
    given_up_.reset();
  }

  void* camera_ = nullptr;
  std::thread feeder_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::unique_ptr<HostClient> given_up_;
};

// Frames kept reaching the host's on_video_frame after the client's destroy had given up on it
// (its loop held by a configuration lookup that never answers) and returned.
TEST_F(RendererAfterDestroyE2eTest, NoFrameReachesTheHostOnceTheDestroyGaveUp) {
  auto& a = new_client();
  given_up_ = std::make_unique<HostClient>(/*with_media=*/true);
  HostClient& b = *given_up_;
  const std::string a_id = join(a, 1, nullptr, kCameraOnly);
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(join(b, 1).empty());
  ploxa_core_call_client_set_participant_video_renderer(b.client, 2, 2, a_id.c_str(), "camera",
                                                        "RGBA");
  const auto answer = b.completion(2);
  ASSERT_TRUE(answer.is_object() && !answer.contains("requestError")) << answer.dump();
  ASSERT_TRUE(b.events.wait_for_media([](const auto& frames, const auto&) {
    return frames.size() >= 5;
  })) << "no video frame reached the renderer";

  const UnansweredPort silent;
  ploxa_core_call_client_call_config_for(b.client, 3, silent.meeting_url().c_str(), nullptr);
  const auto before_destroy = b.events.frames().size();
  const auto start = std::chrono::steady_clock::now();
  ploxa_core_call_client_destroy(b.client);
  b.client = nullptr;
  ASSERT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
      << "the destroy did not give up: nothing held the loop";
  const auto at_return = b.events.frames().size();
  // The camera was still arriving while the destroy waited.
  EXPECT_GT(at_return, before_destroy + 30);
  // A second's worth of frames would have come by now.
  EXPECT_FALSE(b.events.wait_for_media(
      [&](const auto& frames, const auto&) { return frames.size() > at_return; },
      std::chrono::milliseconds(1500)))
      << b.events.frames().size() - at_return << " frames after the destroy returned";
  leave(a, 3);
}

constexpr const char* kBlockedRendererVar = "PLOXA_BLOCKED_RENDERER_END";

// A host that destroyed its client, then the context, then returned, waited 15 s behind one
// renderer callback that never returned: the destroy, the context's destroy and the process's
// end each waited 5 s for it.
TEST_F(RendererAfterDestroyE2eTest, OneBlockedRendererHoldsTheWholeEndForOneStatedWaitAtMost) {
  const auto end =
      run_row_in_child("BlockedRendererEndChild.DestroyDestroyReturn",
                       std::string(kBlockedRendererVar) + "=1", 6 * kLimit, threads_left_at_exit());
  EXPECT_EQ(end.status, 0) << end.console;
  ASSERT_TRUE(end.end_lasted) << end.console;
  // The one stated wait, and time for the rest of the end (two leaves, stopping the threads),
  // which a sanitized child takes longer over; the three waits it stops were 15 s.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr std::chrono::milliseconds kRestOfTheEnd{5000};
#else
  constexpr std::chrono::milliseconds kRestOfTheEnd{2500};
#endif
  EXPECT_LT(*end.end_lasted, std::chrono::milliseconds(5000) + kRestOfTheEnd) << end.console;
  EXPECT_NE(end.console.find("on_video_frame of renderer 2"), std::string::npos) << end.console;
}

// Run by the test above in a child of its own: two clients in a call, the second's renderer
// held for good by its host; the host then ends as a C program would.
class BlockedRendererEndChild : public RendererAfterDestroyE2eTest {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv(kBlockedRendererVar) != nullptr) RendererAfterDestroyE2eTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    if (std::getenv(kBlockedRendererVar) != nullptr) {
      RendererAfterDestroyE2eTest::TearDownTestSuite();
    }
  }
  void SetUp() override {
    if (std::getenv(kBlockedRendererVar) == nullptr) GTEST_SKIP() << "run by its parent test";
    RendererAfterDestroyE2eTest::SetUp();
  }
  void TearDown() override {
    if (std::getenv(kBlockedRendererVar) != nullptr) RendererAfterDestroyE2eTest::TearDown();
  }
};

TEST_F(BlockedRendererEndChild, DestroyDestroyReturn) {
  auto& a = new_client();
  // The host's data stays with the callback that never returns, as a host's would.
  auto* b = new HostClient(/*with_media=*/true);
  const std::string a_id = join(a, 1, nullptr, kCameraOnly);
  ASSERT_FALSE(a_id.empty());
  ASSERT_FALSE(join(*b, 1).empty());
  auto held = std::make_shared<std::promise<void>>();
  auto frames = std::make_shared<std::atomic<int>>(0);
  b->events.on_video_hook = [held, frames](const NativeVideoFrame&) {
    if (++*frames != 5) return;
    held->set_value();
    std::promise<void> never;
    never.get_future().wait();
  };
  ploxa_core_call_client_set_participant_video_renderer(b->client, 2, 2, a_id.c_str(), "camera",
                                                        "RGBA");
  ASSERT_EQ(held->get_future().wait_for(kLimit), std::future_status::ready);
  mark_end_start();
  ploxa_core_call_client_destroy(b->client);
  clients_.clear();  // destroys a
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  feeder_.join();
  ploxa_core_context_destroy();
  if (::testing::Test::HasFailure()) std::_Exit(3);
  std::exit(0);
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
