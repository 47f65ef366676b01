/*
 * Exercises the coroutine mutex and the reader-writer lock: exclusion between workers, a waiting
 * writer's precedence over later readers, and the wake-up after such a writer is cancelled. The
 * mutex test counts holders while workers suspend inside the lock. The reader-writer tests run a
 * script on one strand, where yield() fixes the order in which coroutines reach the lock, and
 * compare the strings recorded on the way.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/sync/async_lock.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::common_utils::sync {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using testing::block_on_within;
using testing::kLimit;
using testing::ManualRuntime;
using Strings = std::vector<std::string>;

// Lets every other coroutine ready on this strand run first.
awaitable<void> yield() {
  // post queues the continuation behind work already waiting; dispatch could resume inline and let
  // nothing else run.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, use_awaitable);
}

TEST(AsyncMutexTest, HoldersNeverOverlapAcrossThreads) {
  ManualRuntime rt(4);
  AsyncMutex<int> counter(0);
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  // State comes in as parameters, which live in the coroutine frame. Captures would live in the
  // closure object and dangle if that went before the coroutine ended.
  auto worker = [](AsyncMutex<int>& lock, std::atomic<int>& now,
                   std::atomic<int>& peak) -> awaitable<void> {
    for (int i = 0; i < 200; ++i) {
      auto guard = co_await lock.lock();
      // now rises after the lock is taken and falls before the guard goes, so an overlap would
      // show as 2 or more.
      peak = std::max(peak.load(), ++now);
      co_await yield();  // hold the lock across a suspension
      ++*guard;
      --now;
    }
  };
  std::vector<runtime::JoinHandle> tasks;
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(runtime::spawn(rt.handle(), worker(counter, holders, most), nullptr));
  }
  for (auto& task : tasks) EXPECT_EQ(task.wait_for(kLimit), runtime::JoinOutcome::Completed);
  EXPECT_EQ(most, 1);
  // 4 workers times 200 rounds gives 800. The int is not atomic, so a broken lock could lose
  // increments.
  EXPECT_EQ(*counter.try_lock().value(), 800);
}

// Runs `script` on one strand so that arrival order is exact.
template <typename Script>
Strings run_script(Script script) {
  ManualRuntime rt;
  return block_on_within(rt.handle(), script());
}

TEST(AsyncRwLockTest, ReadersShareAndAWaitingWriterHoldsBackNewReaders) {
  auto order = run_script([]() -> awaitable<Strings> {
    AsyncRwLock<int> lock(0);
    Strings seen;
    auto ex = co_await boost::asio::this_coro::executor;
    // The optional lets this guard be released at a chosen point by reset().
    auto first = std::make_optional(co_await lock.read());
    auto second = co_await lock.read();  // readers share
    seen.push_back("two readers");
    auto writer = [](AsyncRwLock<int>& l, Strings& s) -> awaitable<void> {
      auto guard = co_await l.write();
      *guard = 1;
      s.push_back("writer");
    };
    auto late_reader = [](AsyncRwLock<int>& l, Strings& s) -> awaitable<void> {
      auto guard = co_await l.read();
      s.push_back("late reader sees " + std::to_string(*guard));
    };
    boost::asio::co_spawn(ex, writer(lock, seen), boost::asio::detached);
    // Gives the writer its turn to start waiting before the late reader is spawned; without it the
    // arrival order would not be tested.
    co_await yield();
    boost::asio::co_spawn(ex, late_reader(lock, seen), boost::asio::detached);
    co_await yield();
    first.reset();
    { auto release = std::move(second); }
    // The detached coroutines refer to lock and seen in this frame, so both must finish before it
    // returns.
    for (int i = 0; i < 4; ++i) co_await yield();
    co_return seen;
  });
  EXPECT_EQ(order, (Strings{"two readers", "writer", "late reader sees 1"}));
}

TEST(AsyncRwLockTest, CancelledWaitingWriterLetsTheReadersBehindItIn) {
  auto order = run_script([]() -> awaitable<Strings> {
    AsyncRwLock<int> lock(0);
    Strings seen;
    auto ex = co_await boost::asio::this_coro::executor;
    // Held to the end of the script, so the writer can leave its wait only by being cancelled.
    auto held = co_await lock.read();
    boost::asio::cancellation_signal cancel;
    auto writer = [](AsyncRwLock<int>& l, Strings& s) -> awaitable<void> {
      try {
        auto guard = co_await l.write();
        s.push_back("writer");
      } catch (const boost::system::system_error&) {
        s.push_back("writer cancelled");
      }
    };
    auto reader = [](AsyncRwLock<int>& l, Strings& s) -> awaitable<void> {
      auto guard = co_await l.read();
      s.push_back("reader");
    };
    boost::asio::co_spawn(
        ex, writer(lock, seen),
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
    co_await yield();
    boost::asio::co_spawn(ex, reader(lock, seen), boost::asio::detached);
    co_await yield();
    // Recorded before emit, so whatever the cancellation wakes is recorded after it.
    seen.push_back("cancel");
    cancel.emit(boost::asio::cancellation_type::terminal);
    for (int i = 0; i < 4; ++i) co_await yield();
    co_return seen;
  });
  // Both follow the cancel; which of the two resumes first does not matter.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "cancel");
  std::sort(order.begin() + 1, order.end());
  EXPECT_EQ(order, (Strings{"cancel", "reader", "writer cancelled"}));
}

}  // namespace
}  // namespace ploxa::common_utils::sync
