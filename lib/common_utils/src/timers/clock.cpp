/*
 * Supplies the time source for sleeping code and lets it be replaced per execution context.
 * sleep() finds the clock through the coroutine's executor, turns the duration into a deadline and
 * waits on that clock; a context without an installed clock uses one shared system clock. The
 * manual clock moves only through advance(), which wakes sleepers to recheck their deadlines, and
 * its set of pending deadlines lets another thread wait until an expected number are asleep.
 */
#include "ploxa/common_utils/timers/clock.h"

#include <cstdint>
#include <iterator>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ploxa::common_utils::timers {
namespace {

class ClockService final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ClockService(boost::asio::execution_context& context) : service(context) {}

  void set(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
  }
  std::shared_ptr<Clock> get() const {
    std::lock_guard lock(mutex_);
    // The copy keeps the clock alive for the caller even if set() replaces it right after the lock
    // is released.
    return clock_;
  }

 private:
  void shutdown() override {}

  mutable std::mutex mutex_;
  std::shared_ptr<Clock> clock_;  // guarded by mutex_
};

// "<whole>[.<fraction without trailing zeros>]<unit>".
std::string decimal(std::int64_t whole, std::int64_t fraction, int digits, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction > 0) {
    std::string part = std::to_string(fraction);
    // Leading zeros restore the place value: 1'050'000'000 ns has the fraction 50'000'000, which
    // is padded to "050000000" and trimmed to give "1.05s".
    part.insert(0, static_cast<std::size_t>(digits) - part.size(), '0');
    while (!part.empty() && part.back() == '0') part.pop_back();
    text += '.' + part;
  }
  return text + unit;
}

}  // namespace

std::string duration_debug_text(Duration duration) {
  const std::int64_t nanos = duration.count() < 0 ? 0 : duration.count();
  if (nanos >= 1'000'000'000) return decimal(nanos / 1'000'000'000, nanos % 1'000'000'000, 9, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 3, "\u00b5s");
  return decimal(nanos, 0, 0, "ns");
}

Clock::TimePoint Clock::deadline_after(Duration duration) const {
  const auto start = now();
  if (duration <= Duration::zero()) return start;
  // Comparing with the room that is left keeps the addition below from overflowing; a duration too
  // long to represent becomes the latest possible time point.
  if (duration > TimePoint::max() - start) return TimePoint::max();
  return start + std::chrono::duration_cast<TimePoint::duration>(duration);
}

boost::asio::awaitable<void> SystemClock::sleep_until(TimePoint deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

ManualClock::ManualClock(SystemTimePoint system_start) : system_start_(system_start) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(elapsed_));
}

Clock::SystemTimePoint ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_start_ + std::chrono::duration_cast<SystemTimePoint::duration>(elapsed_);
}

boost::asio::awaitable<void> ManualClock::sleep_until(TimePoint deadline) {
  // now() builds its time points from elapsed_, so a deadline's distance from the epoch can be
  // compared with elapsed_ directly.
  const auto at = deadline.time_since_epoch();
  std::multiset<Duration>::iterator entry;
  {
    std::lock_guard lock(mutex_);
    // The check and the insertion share one lock, so an advance() cannot slip in between and leave
    // a deadline registered that had already passed.
    if (elapsed_ >= at) co_return;
    entry = deadlines_.insert(at);
  }
  sleepers_changed_.notify_all();
  // Takes the deadline out again however the coroutine ends, including when it is destroyed while
  // suspended. Erasing by iterator removes just this sleeper's entry, even if others wait for the
  // same time.
  struct Leave {
    ManualClock* clock;
    std::multiset<Duration>::iterator entry;
    ~Leave() {
      {
        std::lock_guard lock(clock->mutex_);
        clock->deadlines_.erase(entry);
      }
      clock->sleepers_changed_.notify_all();
    }
  } leave{this, entry};
  co_await waiters_.wait(mutex_, [this, at] { return elapsed_ >= at; });
}

void ManualClock::advance(Duration duration) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    waiters_.notify();
  }
  sleepers_changed_.notify_all();
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return pending_locked();
}

std::size_t ManualClock::pending_locked() const {
  // Counts only deadlines later than elapsed_, because a sleeper that is due but has not resumed
  // yet still has its entry. With 5 s elapsed and deadlines at 5 s, 8 s and 8 s the result is 2.
  return static_cast<std::size_t>(
      std::distance(deadlines_.upper_bound(elapsed_), deadlines_.end()));
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Waits for exactly this count, so more sleepers than expected also end in false once the limit
  // passes.
  return sleepers_changed_.wait_for(lock, limit, [&] { return pending_locked() == count; });
}

std::shared_ptr<Clock> system_clock() {
  // Allocated once and never destroyed, so it can still be used while other static objects are
  // being torn down.
  static const auto& clock = *new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
  return clock;
}

void install_clock(boost::asio::execution_context& context, std::shared_ptr<Clock> clock) {
  boost::asio::use_service<ClockService>(context).set(std::move(clock));
}

std::shared_ptr<Clock> clock_of(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  // Asking first avoids creating the service by a mere lookup. An installed null pointer also
  // falls through to the system clock.
  if (boost::asio::has_service<ClockService>(context)) {
    if (auto clock = boost::asio::use_service<ClockService>(context).get()) return clock;
  }
  return system_clock();
}

boost::asio::awaitable<std::shared_ptr<Clock>> current_clock() {
  co_return clock_of(co_await boost::asio::this_coro::executor);
}

boost::asio::awaitable<void> sleep(Duration duration) {
  auto clock = co_await current_clock();
  co_await clock->sleep_until(clock->deadline_after(duration));
}

}  // namespace ploxa::common_utils::timers
