// Clock: the one source of time for every timer, sleep and time-out of the engine.
//
// The runtime installs one clock in its io_context (`install_clock`); coroutines reach it
// through their executor (`clock_of`, `current_clock`), so no timer names a concrete clock.
// `SystemClock` sleeps on Asio steady timers and reads the system's UTC clock.
// `ManualClock` is for tests: time stands still until the test calls `advance`, which wakes
// every sleeper whose deadline has come, so time limits of seconds pass in microseconds.
//
// Sleeps are cancellable (task abort, the losing side of a time-out) and resume on the
// sleeping coroutine's own executor. A deadline too far to represent never fires.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>

#include "ploxa/common_utils/runtime/wait_list.h"
#include "ploxa/common_utils/timers/duration.h"

namespace ploxa::common_utils::timers {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using SystemTimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time.
  virtual TimePoint now() const = 0;
  // Wall-clock UTC time.
  virtual SystemTimePoint system_now() const = 0;
  // Completes once now() has reached `deadline`; throws operation_aborted when cancelled.
  virtual boost::asio::awaitable<void> sleep_until(TimePoint deadline) = 0;

  // now() + duration, or the far future when that cannot be represented (never fires).
  TimePoint deadline_after(Duration duration) const;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  SystemTimePoint system_now() const override { return std::chrono::system_clock::now(); }
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTimePoint system_start = SystemTimePoint(std::chrono::hours(480000)));

  TimePoint now() const override;
  SystemTimePoint system_now() const override;
  boost::asio::awaitable<void> sleep_until(TimePoint deadline) override;

  // Moves both clocks forward and wakes the sleepers whose deadline has come.
  void advance(Duration duration);
  // Coroutines sleeping towards a deadline that has not come yet.
  std::size_t sleepers() const;
  // Blocks the calling (test) thread until exactly `count` coroutines sleep towards a
  // deadline still ahead; false when `limit` of real time passes first.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  std::size_t pending_locked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable sleepers_changed_;
  Duration elapsed_{0};                // guarded by mutex_
  SystemTimePoint system_start_;       // const after construction
  std::multiset<Duration> deadlines_;  // guarded by mutex_; one per sleeping coroutine
  runtime::WaitList waiters_;          // guarded by mutex_
};

std::shared_ptr<Clock> system_clock();

// Installs `clock` for every timer run on `context`; replaces an earlier one.
void install_clock(boost::asio::execution_context& context, std::shared_ptr<Clock> clock);
// The clock installed in the executor's context, else the system clock.
std::shared_ptr<Clock> clock_of(const boost::asio::any_io_executor& executor);
// The clock of the calling coroutine.
boost::asio::awaitable<std::shared_ptr<Clock>> current_clock();

// Sleeps on the calling coroutine's clock.
boost::asio::awaitable<void> sleep(Duration duration);

}  // namespace ploxa::common_utils::timers
