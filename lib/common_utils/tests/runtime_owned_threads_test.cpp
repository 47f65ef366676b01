#include "ploxa/common_utils/runtime/owned_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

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

}  // namespace
}  // namespace ploxa::common_utils::runtime
