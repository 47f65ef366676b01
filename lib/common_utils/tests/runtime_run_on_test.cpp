#include "ploxa/common_utils/runtime/run_on.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::common_utils::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::get_within;

// Went wrong (a crash, a use after free under ASan): the caller was aborted just as the work
// ended, and the cancellation queued for the work's strand ran after the caller had resumed
// and freed what it pointed to. The two strands are held so that exactly that order happens:
// the abort reaches the caller before the work's result does, and the work's strand sees the
// cancellation only after the caller has ended.
TEST(RunOnTest, AnAbortThatCrossesTheWorksEndReachesNothing) {
  Runtime runtime({.worker_threads = 3});
  auto work_strand = asio::make_strand(runtime.handle().executor());
  asio::steady_timer gate(work_strand, asio::steady_timer::time_point::max());
  std::promise<asio::any_io_executor> caller_strand;
  std::promise<void> waiting;
  std::latch work_held(1), release_work(1);

  auto caller = [&]() -> asio::awaitable<void> {
    caller_strand.set_value(co_await asio::this_coro::executor);
    auto work = [&]() -> asio::awaitable<int> {
      waiting.set_value();
      auto [ec] = co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
      // Holds the work's strand from just after this step, which ends the work and queues its
      // result for the caller.
      asio::post(work_strand, [&] {
        work_held.count_down();
        release_work.wait();
      });
      co_return ec ? 1 : 2;
    };
    (void)co_await run_on(work_strand, work());
    // Only an abort would stop here; any later suspension ends the task.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  };
  auto task = spawn(runtime.handle(), caller(), nullptr);
  auto caller_future = caller_strand.get_future();
  auto caller_executor = get_within(caller_future);
  auto waiting_future = waiting.get_future();
  get_within(waiting_future);

  // Hold the caller's strand: the abort's cancellation queues there first, the work's result
  // behind it, and whatever the cancellation queues on the work's strand waits there.
  std::latch caller_held(1), release_caller(1);
  asio::post(caller_executor, [&] {
    caller_held.count_down();
    release_caller.wait();
  });
  caller_held.wait();
  task.abort();
  asio::post(work_strand, [&] { gate.cancel(); });
  work_held.wait();
  release_caller.count_down();
  EXPECT_EQ(task.wait_for(5s), JoinOutcome::Aborted);
  release_work.count_down();
  // What the cancellation queued on the work's strand has run once this has.
  std::promise<void> drained;
  asio::post(work_strand, [&] { drained.set_value(); });
  auto drained_future = drained.get_future();
  get_within(drained_future);
}

// The caller's abort still ends work that is under way.
TEST(RunOnTest, AnAbortEndsTheWorkInProgress) {
  Runtime runtime({.worker_threads = 2});
  auto work_strand = asio::make_strand(runtime.handle().executor());
  std::promise<void> started;
  std::promise<boost::system::error_code> ended;
  auto caller = [&]() -> asio::awaitable<void> {
    auto work = [&]() -> asio::awaitable<int> {
      asio::steady_timer timer(work_strand, asio::steady_timer::time_point::max());
      started.set_value();
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      ended.set_value(ec);
      co_return 0;
    };
    (void)co_await run_on(work_strand, work());
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  };
  auto task = spawn(runtime.handle(), caller(), nullptr);
  auto started_future = started.get_future();
  get_within(started_future);
  task.abort();
  auto ended_future = ended.get_future();
  EXPECT_EQ(get_within(ended_future), asio::error::operation_aborted);
  EXPECT_EQ(task.wait_for(5s), JoinOutcome::Aborted);
}

}  // namespace
}  // namespace ploxa::common_utils::runtime
