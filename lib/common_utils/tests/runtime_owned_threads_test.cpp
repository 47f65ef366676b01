#include "ploxa/common_utils/runtime/owned_threads.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace ploxa::common_utils::runtime {
namespace {

using namespace std::chrono_literals;
constexpr auto kEndLimit = 5000ms;  // safety net only: every wait ends on an event

// Task-queue threads were detached: nothing joined them before the process's exit.
TEST(OwnedThreadsTest, JoinWaitsForRunningThreadsAndJoinsThem) {
  ASSERT_EQ(join_owned_threads(kEndLimit), 0u);
  std::promise<void> go;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  start_owned_thread([ready = go.get_future().share(), held = std::move(held)] { ready.wait(); });
  EXPECT_EQ(join_owned_threads(10ms), 1u);  // still waiting: the bound holds
  go.set_value();
  EXPECT_EQ(join_owned_threads(kEndLimit), 0u);
  EXPECT_TRUE(watch.expired());  // what the thread held went with it
}

TEST(OwnedThreadsTest, AnOwnedThreadNeverWaitsForItself) {
  std::promise<std::size_t> seen;
  auto answer = seen.get_future();
  start_owned_thread([&seen] { seen.set_value(join_owned_threads(kEndLimit)); });
  ASSERT_EQ(answer.wait_for(kEndLimit), std::future_status::ready);
  EXPECT_EQ(answer.get(), 0u);
  EXPECT_EQ(join_owned_threads(kEndLimit), 0u);
}

TEST(OwnedThreadsTest, AThreadThatLetGoOfItselfIsJoinedOnceEnded) {
  std::promise<void> adopted;
  std::promise<void> go;
  std::promise<std::thread*> slot;
  std::thread thread([&, ready = go.get_future()]() mutable {
    std::thread* handle = slot.get_future().get();
    adopt_current_thread(std::move(*handle));
    adopted.set_value();
    ready.wait();
  });
  slot.set_value(&thread);
  adopted.get_future().wait();
  EXPECT_FALSE(thread.joinable());
  EXPECT_EQ(join_owned_threads(10ms), 1u);
  go.set_value();
  EXPECT_EQ(join_owned_threads(kEndLimit), 0u);
}

// Waits until the system no longer lists the thread `tid` in this process: its end as the
// system sees it, after its last step.
bool wait_for_thread_gone(pid_t tid) {
  const auto path = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
  while (std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Starts an owned thread that runs `body` and answers its system id.
template <class Body>
pid_t start_reporting(Body body) {
  auto tid = std::make_shared<std::promise<pid_t>>();
  auto answer = tid->get_future();
  start_owned_thread([tid, body = std::move(body)]() mutable {
    tid->set_value(gettid());
    body();
  });
  return answer.get();
}

// A process that ends with _exit (the engine left in place) while owned threads end around
// it: one ended before the release (a start would have joined it), one ends after it. A
// thread that ends unjoined and undetached is a leak to a thread sanitizer, whose exit status
// (66) then replaces the process's.
[[noreturn]] void end_while_owned_threads_finish() {
  std::promise<void> go;
  const pid_t waiting = start_reporting([ready = go.get_future().share()] { ready.wait(); });
  if (!wait_for_thread_gone(start_reporting([] {}))) _exit(3);
  release_owned_threads_for_exit();
  go.set_value();
  if (!wait_for_thread_gone(waiting)) _exit(3);
  _exit(0);
}

TEST(OwnedThreadsDeathTest, AProcessEndingWithoutTheirJoinLeavesNoEndedThreadUnjoined) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_while_owned_threads_finish(), ::testing::ExitedWithCode(0), "");
}

// A teardown that waits for the owned threads while the exit lets go of them still waits for
// those running, and not for ever once they have ended.
TEST(OwnedThreadsTest, ThreadsLetGoOfForTheExitStillCountForAJoin) {
  ASSERT_EQ(join_owned_threads(kEndLimit), 0u);
  std::promise<void> go;
  start_owned_thread([ready = go.get_future().share()] { ready.wait(); });
  ASSERT_TRUE(wait_for_thread_gone(start_reporting([] {})));
  release_owned_threads_for_exit();
  EXPECT_EQ(join_owned_threads(10ms), 1u);
  go.set_value();
  EXPECT_EQ(join_owned_threads(kEndLimit), 0u);
}

}  // namespace
}  // namespace ploxa::common_utils::runtime
