// Test support of the media session manager: a signalling client that records what is sent
// and answers from a script, a runtime on a manual clock, and waits with deadlines.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"
#include "ploxa/soup/media/manager.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::soup::media::testing {

namespace runtime = common_utils::runtime;

using common_utils::testing::kLimit;

// Fulfils its promise when the thread that made it ends.
class ThreadExitNotice {
 public:
  explicit ThreadExitNotice(std::shared_ptr<std::promise<void>> done) : done_(std::move(done)) {}
  ThreadExitNotice(const ThreadExitNotice&) = delete;
  ThreadExitNotice& operator=(const ThreadExitNotice&) = delete;
  ~ThreadExitNotice() {
    if (done_) done_->set_value();
  }

 private:
  std::shared_ptr<std::promise<void>> done_;
};
inline thread_local std::optional<ThreadExitNotice> thread_exit_notice;

class FakeSignalling final : public MediaSignalling {
 public:
  using Script = std::function<SoupResponseResult(const nlohmann::json& request)>;

  ~FakeSignalling() override {
    // The manager's state holds the last reference and goes on the queue's own thread.
    if (released_) thread_exit_notice.emplace(std::move(released_));
  }

  // Fulfilled once the thread that releases the last reference has ended.
  std::shared_future<void> state_released() {
    released_ = std::make_shared<std::promise<void>>();
    return released_->get_future().share();
  }

  void answer_with(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // Every request sent, as {"msgStr", "msgData"}.
  std::vector<nlohmann::json> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  boost::asio::awaitable<SoupResponseResult> send_with_response(SoupRequest request,
                                                                std::optional<Duration>) override {
    co_return record(request);
  }
  boost::asio::awaitable<void> send_with_response_callback(SoupRequest request,
                                                           std::optional<Duration> timeout,
                                                           SoupResponseWaiterPtr waiter) override {
    {
      std::lock_guard lock(mutex_);
      timeouts_.push_back(timeout);
    }
    std::move(*waiter).on_result(record(request));
    co_return;
  }
  boost::asio::awaitable<bool> is_connected() override { co_return true; }

  std::vector<std::optional<Duration>> timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
  }

 private:
  SoupResponseResult record(const SoupRequest& request) {
    auto text = messages::to_json(request);
    std::lock_guard lock(mutex_);
    sent_.push_back(text);
    if (script_) return script_(text);
    return signalling::SoupResponse{nlohmann::json::object()};
  }

  mutable std::mutex mutex_;
  Script script_;                                  // guarded by mutex_
  std::vector<nlohmann::json> sent_;               // guarded by mutex_
  std::vector<std::optional<Duration>> timeouts_;  // guarded by mutex_
  std::shared_ptr<std::promise<void>> released_;
};

// Runs a function against the state, in its turn.
struct Inspect {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "Inspect";
  std::function<void(MediasoupManagerState&)> look;
  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr) && {
    look(state);
    co_return ManagerResult<void>();
  }
};

template <class Direction>
boost::asio::awaitable<bool> slot_filled(TransportSlotPtr<Direction> slot) {
  auto guard = co_await slot->cell.read();
  co_return guard->has_value();
}

inline bool wait_for(const std::shared_future<void>& future) {
  return future.wait_for(kLimit) == std::future_status::ready;
}

// Threads of this process whose name starts with `name` (the kernel keeps 15 bytes).
inline std::size_t threads_named(std::string_view name) {
  const std::string prefix(name.substr(0, 15));
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      std::getline(comm, line);
      count += line == prefix;
    }
    closedir(dir);
  }
  return count;
}

// The runtime on a manual clock, a log recorder, and a fake signalling client. One runtime
// for the process: a released manager's thread may still run its last teardown on it after
// the test that made it.
struct SharedRuntime {
  runtime::Handle handle() const { return instance().handle(); }
  static runtime::Runtime& instance() {
    static auto* shared = new runtime::Runtime(
        {.worker_threads = 2, .clock = std::make_shared<common_utils::timers::ManualClock>()});
    return *shared;
  }
  std::shared_ptr<common_utils::testing::LogRecorder> logs =
      common_utils::testing::LogRecorder::install();
  ~SharedRuntime() {
    EXPECT_EQ(common_utils::testing::join_test_threads(), 0u);
    common_utils::log::set_subscriber(nullptr);
  }
};

class ManagerFixture : public ::testing::Test {
 protected:
  ManagerFixture() : enter(rt.handle()) {
    static auto library = mediasoupclient::native::MediaSoupClient::initialize();
  }

  // No ICE service: the room's servers, or none.
  static ManagerDeps offline_deps() {
    ManagerDeps deps;
    deps.ice.fetch = [](std::string, std::optional<std::string>)
        -> boost::asio::awaitable<std::optional<SfuIceConfig>> { co_return std::nullopt; };
    return deps;
  }

  template <class A>
  task_queue::ActionResult<A> await(const MediasoupManager& manager, A action) {
    return common_utils::testing::block_on_within(
        rt.handle(), manager.queue()->post_and_await(std::move(action)));
  }
  template <class Direction>
  bool has_transport(TransportSlotPtr<Direction> slot) {
    return common_utils::testing::block_on_within(rt.handle(), slot_filled(std::move(slot)));
  }
  void inspect(const MediasoupManager& manager, std::function<void(MediasoupManagerState&)> look) {
    ASSERT_TRUE(await(manager, Inspect{std::move(look)}).ok());
  }

  SharedRuntime rt;
  common_utils::runtime::EnterGuard enter;
  std::shared_ptr<FakeSignalling> signalling = std::make_shared<FakeSignalling>();
};

}  // namespace ploxa::soup::media::testing
