#include "ploxa/common_utils/runtime/spawn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ploxa/common_utils/log/span.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::common_utils::runtime {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 5000ms;  // safety net only: every wait ends on an event
using testing::block_on_within;

TEST(RuntimeTest, WorkersCarryTheirNameAndTheRuntime) {
  Runtime runtime({.worker_threads = 1, .thread_name = "ploxa-core"});
  auto seen = block_on_within(runtime.handle(), []() -> boost::asio::awaitable<std::string> {
    EXPECT_TRUE(current().has_value());
    co_return current_os_thread_name();
  }());
  EXPECT_EQ(seen, "ploxa-core");
  EXPECT_FALSE(current().has_value());
}

TEST(RuntimeTest, LongThreadNamesAreCutForTheOsOnly) {
  struct Row {
    std::string name;
    std::string os_name;
  };
  const Row rows[] = {
      {"SoupSignalling", "SoupSignalling"},
      {"ploxa-task-queue", "ploxa-task-queu"},
      {"mediasoup-manager", "mediasoup-manag"},
      {"caf\xC3\xA9-1234567890x", "caf\xC3\xA9-123456789"},  // 15 bytes, é kept whole
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},          // é would straddle byte 15
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::thread([&] {
      EXPECT_EQ(set_current_thread_name(row.name), row.os_name);
      EXPECT_EQ(current_os_thread_name(), row.os_name);
      EXPECT_EQ(current_thread_name(), row.name);
    }).join();
  }
}

TEST(RuntimeTest, BlockOnRethrowsWhatTheTaskThrew) {
  Runtime runtime;
  EXPECT_THROW(block_on_within(runtime.handle(),
                               []() -> boost::asio::awaitable<void> {
                                 throw std::runtime_error("boom");
                                 co_return;
                               }()),
               std::runtime_error);
}

TEST(RuntimeTest, TeardownReleasesThreadsBlockedOnATaskThatCannotFinish) {
  // Regression: a thread blocked on a task of a destroyed runtime waited forever.
  auto clock = std::make_shared<timers::ManualClock>();
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{.clock = clock});
  auto handle = runtime->handle();
  auto blocked = std::async(std::launch::async, [handle] {
    try {
      handle.block_on(timers::sleep(std::chrono::hours(1)));
      return std::string("completed");
    } catch (const RuntimeShutDown& e) {
      return std::string(e.what());
    }
  });
  ASSERT_TRUE(clock->wait_for_sleepers(1, kLimit));
  runtime.reset();
  ASSERT_EQ(blocked.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(blocked.get(), "async runtime shut down");
  EXPECT_THROW(handle.block_on(timers::sleep(1s)), RuntimeShutDown);
}

TEST(RuntimeTest, ThreadsStillHandingTasksOverWhileTheRuntimeEndsAreReleased) {
  // Regression (seen by ThreadSanitizer at a process's end): a task-queue thread handed a task
  // to the runtime, through a blocking call or a spawn, while the runtime's end destroyed the
  // queued tasks, without the lock the hand-over takes.
  struct Row {
    const char* label;
    // One hand-over; false once the runtime refuses.
    std::function<bool(const Handle&)> hand_over;
  };
  const Row rows[] = {
      {"block_on",
       [](const Handle& handle) {
         try {
           handle.block_on([]() -> boost::asio::awaitable<void> { co_return; }());
           return true;
         } catch (const RuntimeShutDown&) {
           return false;
         }
       }},
      {"spawn",
       [](const Handle& handle) {
         auto task = spawn(
             handle, []() -> boost::asio::awaitable<void> { co_return; }(), nullptr);
         return task.wait_for(0ms) != JoinOutcome::Aborted;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    for (int round = 0; round < 20; ++round) {
      auto runtime = std::make_unique<Runtime>();
      auto handle = runtime->handle();
      std::atomic<int> started{0};
      std::atomic<bool> ended{false};
      std::vector<std::future<int>> loops;
      for (int i = 0; i < 4; ++i) {
        loops.push_back(std::async(std::launch::async, [&row, handle, &started, &ended] {
          int done = 0;
          started.fetch_add(1);
          while (!ended.load() && row.hand_over(handle)) ++done;
          return done;
        }));
      }
      while (started.load() < 4) std::this_thread::yield();
      runtime.reset();
      ended.store(true);
      for (auto& loop : loops) {
        ASSERT_EQ(loop.wait_for(kLimit), std::future_status::ready);
        (void)loop.get();
      }
    }
  }
}

TEST(RuntimeTest, ThreadsStillWakingTasksWhileTheRuntimeEndsAreRefused) {
  // Regression (the end of a Python program's engine): a thread outside the pool woke a task
  // waiting on the runtime (a channel's send, a task's abort) while the runtime's end destroyed
  // the queued tasks, which Asio does without the locks that wake takes.
  struct Row {
    const char* label;
    // One wake of `task`, which waits on `channel`.
    std::function<void(const mpsc::UnboundedSender<int>&, const JoinHandle&)> wake;
  };
  const Row rows[] = {
      {"channel send",
       [](const mpsc::UnboundedSender<int>& channel, const JoinHandle&) { (void)channel.send(1); }},
      {"abort", [](const mpsc::UnboundedSender<int>&, const JoinHandle& task) { task.abort(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    for (int round = 0; round < 50; ++round) {
      auto runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 2});
      auto handle = runtime->handle();
      std::vector<std::pair<mpsc::UnboundedSender<int>, JoinHandle>> tasks;
      for (int i = 0; i < 8; ++i) {
        auto [sender, receiver] = mpsc::unbounded_channel<int>();
        auto task = spawn(
            handle,
            [](mpsc::UnboundedReceiver<int> items) -> boost::asio::awaitable<void> {
              while (co_await items.recv()) {
              }
            }(std::move(receiver)),
            nullptr);
        tasks.emplace_back(std::move(sender), std::move(task));
      }
      std::atomic<int> started{0};
      std::atomic<bool> ended{false};
      // The wakers stop 50 ms into the runtime's end if it has not come by then: a task that
      // drains its channel slower than four wakers fill it (under ThreadSanitizer, always) finds
      // an item at each receive and never suspends, so its worker never saw the stop and the
      // end's join waited for ever. Until then they race the end as before.
      std::atomic<std::chrono::steady_clock::rep> ending_at{0};
      std::vector<std::future<void>> loops;
      for (int i = 0; i < 4; ++i) {
        loops.push_back(std::async(std::launch::async, [&, i] {
          started.fetch_add(1);
          for (std::size_t n = static_cast<std::size_t>(i); !ended.load(); ++n) {
            if (const auto at = ending_at.load();
                at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() - at >
                               std::chrono::steady_clock::duration(50ms).count()) {
              break;
            }
            const auto& [sender, task] = tasks[n % tasks.size()];
            row.wake(sender, task);
          }
        }));
      }
      while (started.load() < 4) std::this_thread::yield();
      std::this_thread::sleep_for(1ms);
      ending_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
      runtime.reset();
      ended.store(true);
      for (auto& loop : loops) ASSERT_EQ(loop.wait_for(kLimit), std::future_status::ready);
    }
  }
}

TEST(RuntimeTest, TeardownDestroysUnfinishedTasksBeforeReleasingBlockedThreads) {
  // Regression: a handle kept elsewhere kept the unfinished tasks, and all they held, alive
  // after the runtime's end; a task-queue thread then dropped a state one of them referred to.
  auto clock = std::make_shared<timers::ManualClock>();
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{.clock = clock});
  auto handle = runtime->handle();
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  (void)spawn(
      handle,
      [](std::shared_ptr<int> keep) -> boost::asio::awaitable<void> {
        co_await timers::sleep(std::chrono::hours(1));
        (void)keep;
      }(std::move(held)),
      nullptr);
  auto blocked = std::async(std::launch::async, [handle, watch] {
    try {
      handle.block_on(timers::sleep(std::chrono::hours(1)));
    } catch (const RuntimeShutDown&) {
    }
    return watch.expired();
  });
  ASSERT_TRUE(clock->wait_for_sleepers(2, kLimit));
  runtime.reset();
  EXPECT_TRUE(watch.expired());
  ASSERT_EQ(blocked.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
}

TEST(RuntimeTest, ShutdownHooksRunOnceOnTheShuttingDownThreadUnlessDropped) {
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 1});
  auto handle = runtime->handle();
  std::vector<std::string> ran;  // only the shutting-down thread and then this one touch it
  std::thread::id ran_on;
  auto kept = handle.on_shutdown([&] {
    ran.push_back("kept");
    ran_on = std::this_thread::get_id();
  });
  auto dropped = handle.on_shutdown([&] { ran.push_back("dropped"); });
  dropped.reset();
  // A hook may let go of its own registration: the hooks do not run under the runtime's lock.
  ShutdownHook self_dropping;
  self_dropping = handle.on_shutdown([&] {
    self_dropping.reset();
    ran.push_back("self-dropping");
  });
  std::thread::id shut_down_on;
  std::thread([&] {
    shut_down_on = std::this_thread::get_id();
    runtime.reset();
  }).join();
  EXPECT_EQ(ran, (std::vector<std::string>{"kept", "self-dropping"}));
  EXPECT_EQ(ran_on, shut_down_on);

  // Too late to wait for the shutdown: the hook runs at once, here.
  auto late = handle.on_shutdown([&] { ran.push_back("late"); });
  EXPECT_EQ(ran.back(), "late");
  kept.reset();  // nothing left to unregister
}

TEST(SpawnTest, SpanIsKeptAcrossHopsToOtherThreads) {
  auto clock = std::make_shared<timers::ManualClock>();
  Runtime runtime({.worker_threads = 3, .clock = clock});
  auto span = log::Span::create("client", {{"call_id", "42"}});
  std::promise<std::vector<std::pair<log::SpanPtr, std::thread::id>>> seen;
  {
    log::SpanGuard guard(span);
    EnterGuard enter(runtime.handle());
    // Coroutine lambdas take what they use as parameters: captures die with the closure.
    (void)spawn([](auto& out) -> boost::asio::awaitable<void> {
      std::vector<std::pair<log::SpanPtr, std::thread::id>> steps;
      for (int i = 0; i < 20; ++i) {
        steps.emplace_back(log::current_span(), std::this_thread::get_id());
        co_await timers::sleep(1ms);
      }
      out.set_value(steps);
    }(seen));
  }
  auto future = seen.get_future();
  // Time moves on until the task is done; a sleeper woken early just sleeps again.
  const auto give_up = std::chrono::steady_clock::now() + kLimit;
  while (future.wait_for(0s) != std::future_status::ready) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    clock->advance(1ms);
    std::this_thread::yield();
  }
  for (const auto& [step_span, thread] : future.get()) {
    EXPECT_EQ(step_span, span);
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  // Nothing of the span is left behind on a worker once the task has gone.
  auto after = block_on_within(runtime.handle(), []() -> boost::asio::awaitable<log::SpanPtr> {
    co_return log::current_span();
  }());
  EXPECT_EQ(after, nullptr);
}

TEST(SpawnTest, ATaskMaySpawnAtOnceOnTheRuntimesOwnThreads) {
  // Regression: a spawn held the runtime's hand-over lock while Asio started the new task
  // inline on the calling worker, so a task that spawned before its first wait deadlocked.
  Runtime runtime({.worker_threads = 1});
  auto outcome = block_on_within(runtime.handle(), []() -> boost::asio::awaitable<JoinOutcome> {
    auto inner = spawn([]() -> boost::asio::awaitable<void> {
      auto innermost = spawn([]() -> boost::asio::awaitable<void> { co_return; }());
      EXPECT_EQ(co_await innermost.join(), JoinOutcome::Completed);
    }());
    co_return co_await inner.join();
  }());
  EXPECT_EQ(outcome, JoinOutcome::Completed);
}

TEST(SpawnTest, AbortStopsASleepingTask) {
  auto clock = std::make_shared<timers::ManualClock>();
  Runtime runtime({.clock = clock});
  std::atomic<bool> woke{false};
  auto handle = spawn(
      runtime.handle(),
      [](std::atomic<bool>& flag) -> boost::asio::awaitable<void> {
        co_await timers::sleep(1h);
        flag = true;
      }(woke),
      nullptr);
  ASSERT_TRUE(clock->wait_for_sleepers(1, kLimit));
  handle.abort();
  EXPECT_EQ(handle.wait_for(kLimit), JoinOutcome::Aborted);
  clock->advance(2h);
  EXPECT_FALSE(woke);
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(SpawnTest, DroppedHandleDetachesAndFailuresAreReported) {
  Runtime runtime;
  std::promise<void> ran;
  (void)spawn(
      runtime.handle(),
      [](std::promise<void>& done) -> boost::asio::awaitable<void> {
        done.set_value();
        co_return;
      }(ran),
      nullptr);
  EXPECT_EQ(ran.get_future().wait_for(kLimit), std::future_status::ready);

  auto failing = spawn(
      runtime.handle(),
      []() -> boost::asio::awaitable<void> {
        throw std::runtime_error("broken");
        co_return;
      }(),
      nullptr);
  EXPECT_EQ(failing.wait_for(kLimit), JoinOutcome::Failed);
}

TEST(SpawnDeathTest, SpawnOutsideTheRuntimeIsFatal) {
  EXPECT_DEATH((void)spawn([]() -> boost::asio::awaitable<void> { co_return; }()),
               "spawn called outside the async runtime");
}

}  // namespace
}  // namespace ploxa::common_utils::runtime
