// Timer wrappers over the runtime: spawning that keeps the log span, delayed work,
// time-outs and intervals. The rest of the engine uses these rather than Asio directly.
//
// All waits follow the runtime's clock (clock.h), so tests drive them with a ManualClock.
//   platform_independent_spawn(task)        start a detached task inside the current span
//   platform_independent_after(d, task)     a task that first sleeps d; nothing of it runs before
//   platform_independent_timeout(d, task)   the task's output, or `Elapsed` when d passes first
//                                           (the unfinished task is cancelled and dropped)
//   Interval                                periodic ticks; the first one is immediate
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/clock.h"

namespace ploxa::common_utils::timers {

// The time-out of `platform_independent_timeout`.
struct Elapsed {
  std::string text() const { return "deadline has elapsed"; }
  std::string diagnostic() const { return "Elapsed(())"; }
  friend bool operator==(const Elapsed&, const Elapsed&) = default;
};

template <typename T>
using TimeoutResult = errors::Result<T, Elapsed>;

inline runtime::JoinHandle platform_independent_spawn(boost::asio::awaitable<void> task) {
  return runtime::spawn(std::move(task));
}

template <typename T>
boost::asio::awaitable<T> platform_independent_after(Duration delay,
                                                     boost::asio::awaitable<T> task) {
  co_await sleep(delay);
  co_return co_await std::move(task);
}

template <typename T>
boost::asio::awaitable<TimeoutResult<T>> platform_independent_timeout(
    Duration limit, boost::asio::awaitable<T> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto clock = co_await current_clock();
  const auto deadline = clock->deadline_after(limit);
  auto first = co_await (std::move(task) || clock->sleep_until(deadline));
  if (first.index() == 1) co_return errors::fail(Elapsed{});
  co_return std::move(std::get<0>(first));
}

inline boost::asio::awaitable<TimeoutResult<void>> platform_independent_timeout(
    Duration limit, boost::asio::awaitable<void> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto clock = co_await current_clock();
  const auto deadline = clock->deadline_after(limit);
  auto first = co_await (std::move(task) || clock->sleep_until(deadline));
  if (first.index() == 1) co_return errors::fail(Elapsed{});
  co_return TimeoutResult<void>{};
}

// Ticks every `period`; the first tick completes at once. A tick that is late does not move
// the later ones: they keep to the schedule set by the first.
class Interval {
 public:
  Interval(std::shared_ptr<Clock> clock, Duration period)
      : clock_(std::move(clock)), period_(period), next_(clock_->now()) {}

  boost::asio::awaitable<void> tick() {
    co_await clock_->sleep_until(next_);
    next_ += std::chrono::duration_cast<Clock::TimePoint::duration>(period_);
  }

 private:
  std::shared_ptr<Clock> clock_;
  Duration period_;
  Clock::TimePoint next_;
};

}  // namespace ploxa::common_utils::timers
