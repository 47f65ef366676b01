/*
 * Drives time-outs, delays, intervals, ejection timers and the response watchdog on a manual
 * clock, so no test waits out real durations. The usual order is to start the work, wait until the
 * expected number of sleepers is registered, advance the clock, and then wait for the effect.
 * Waiting for sleepers matters because the work starts on the runtime while the test thread moves
 * the time. Fake targets record what the timers do under a mutex, and the tests read copies of
 * those records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "ploxa/common_utils/runtime/spawn.h"
#include "ploxa/common_utils/timers/eject_timers.h"
#include "ploxa/common_utils/timers/response_watchdog.h"
#include "ploxa/common_utils/timers/task.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::common_utils::timers {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::block_on_within;
using testing::get_within;
using testing::kLimit;
using testing::ManualRuntime;
using Strings = std::vector<std::string>;

awaitable<int> answer_after(Duration delay, int value) {
  co_await sleep(delay);
  co_return value;
}

// Each row gives the work and the limit different lengths, and the clock is moved only as far as
// the shorter one.
TEST(TimeoutTest, OutputOrElapsedWhicheverComesFirst) {
  struct Row {
    const char* label;
    Duration work;
    Duration limit;
    bool elapsed;
  };
  const Row rows[] = {{"work first", 1s, 2s, false}, {"limit first", 3s, 2s, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ManualRuntime rt;
    // block_on_within blocks its caller, so it runs on another thread and leaves this one free to
    // move the clock.
    auto result = std::async(std::launch::async, [&] {
      return block_on_within(rt.handle(),
                             platform_independent_timeout(row.limit, answer_after(row.work, 7)));
    });
    // Two sleepers: the work's own sleep and the limit.
    ASSERT_TRUE(rt.clock->wait_for_sleepers(2, kLimit));
    // Only one deadline is reached: 1 s in the first row, where the work ends, and 2 s in the
    // second, where the limit passes with the work 1 s short.
    rt.clock->advance(std::min(row.work, row.limit));
    auto outcome = get_within(result);
    ASSERT_EQ(!outcome.ok(), row.elapsed);
    if (row.elapsed) {
      EXPECT_EQ(outcome.error().text(), "deadline has elapsed");
    } else {
      EXPECT_EQ(outcome.value(), 7);
    }
    // The loser is cancelled, not left sleeping.
    EXPECT_TRUE(rt.clock->wait_for_sleepers(0, kLimit));
  }
}

awaitable<int> ready_at_once() {
  co_return 3;
}

// Nothing advances the clock here, so a call that waited for the 1 h timer would not return. The
// repeats give an unlucky ordering between task and timer more chances to show.
TEST(TimeoutTest, TaskReadyAtOnceReturnsWithoutWaitingForTheTimer) {
  ManualRuntime rt;
  for (int i = 0; i < 50; ++i) {
    auto outcome = block_on_within(rt.handle(), platform_independent_timeout(1h, ready_at_once()));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value(), 3);
  }
  EXPECT_TRUE(rt.clock->wait_for_sleepers(0, kLimit));
}

TEST(AfterTest, NothingOfTheTaskRunsBeforeTheDelay) {
  ManualRuntime rt;
  std::atomic<bool> started{false};
  // Calling this only creates a suspended coroutine; its first line runs when something awaits it.
  // The flag therefore tells when platform_independent_after begins the task.
  auto body = [](std::atomic<bool>& flag) -> awaitable<int> {
    flag = true;
    co_return 1;
  };
  auto result = std::async(std::launch::async, [&] {
    return block_on_within(rt.handle(), platform_independent_after(10s, body(started)));
  });
  ASSERT_TRUE(rt.clock->wait_for_sleepers(1, kLimit));
  // One second short of the 10 s delay.
  rt.clock->advance(9s);
  EXPECT_FALSE(started);
  rt.clock->advance(1s);
  EXPECT_EQ(get_within(result), 1);
  EXPECT_TRUE(started);
}

TEST(SleepTest, UnrepresentableDeadlineNeverFires) {
  ManualRuntime rt;
  // Adding the largest duration to the current time would overflow; a wrapped deadline would lie
  // in the past and end the sleep at once.
  auto handle = runtime::spawn(rt.handle(), sleep(Duration::max()), nullptr);
  ASSERT_TRUE(rt.clock->wait_for_sleepers(1, kLimit));
  rt.clock->advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_FALSE(handle.is_finished());
  // The sleep has no reachable end, so the task must be aborted for the wait below to return.
  handle.abort();
  EXPECT_EQ(handle.wait_for(kLimit), runtime::JoinOutcome::Aborted);
}

TEST(IntervalTest, FirstTickIsImmediateThenEveryPeriod) {
  ManualRuntime rt;
  std::atomic<int> ticks{0};
  auto body = [](std::shared_ptr<Clock> clock, std::atomic<int>& count) -> awaitable<void> {
    Interval interval(std::move(clock), 2s);
    for (int i = 0; i < 3; ++i) {
      co_await interval.tick();
      ++count;
    }
  };
  auto handle = runtime::spawn(rt.handle(), body(rt.clock, ticks), nullptr);
  // A sleeper appears only when the second tick() waits, which is after the first tick has been
  // counted; that makes the next check free of a race. The ticks fall at 0, 2 and 4 s, so two
  // advances are enough for three.
  ASSERT_TRUE(rt.clock->wait_for_sleepers(1, kLimit));
  EXPECT_EQ(ticks, 1);
  rt.clock->advance(2s);
  ASSERT_TRUE(rt.clock->wait_for_sleepers(1, kLimit));
  rt.clock->advance(2s);
  EXPECT_EQ(handle.wait_for(kLimit), runtime::JoinOutcome::Completed);
  EXPECT_EQ(ticks, 3);
}

// The call client stand-in: records each leave with its reason and span.
class FakeCallClient final : public EjectTarget {
 public:
  // Add no co_await while the lock is held: the coroutine could resume on another thread, and a
  // std::mutex must be unlocked by the thread that locked it.
  awaitable<void> leave(std::string reason) override {
    std::lock_guard lock(mutex_);
    reasons_.push_back(std::move(reason));
    // Taken at the moment of leaving, so a test can tell which span the timer was running in.
    spans_.push_back(log::current_span());
    changed_.notify_all();
    co_return;
  }
  // count is a minimum, and leaves recorded before the call count too. Returns false if kLimit
  // passes first.
  bool wait_for_leaves(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return reasons_.size() >= count; });
  }
  Strings reasons() {
    std::lock_guard lock(mutex_);
    return reasons_;
  }
  std::vector<log::SpanPtr> spans() {
    std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Strings reasons_;
  std::vector<log::SpanPtr> spans_;
};

// Makes the runtime current for the whole test, since start() is given no runtime handle.
class EjectTimersTest : public ::testing::Test {
 protected:
  EjectTimersTest() : enter_(rt_.handle()) {}
  // Whole seconds since the epoch on the manual clock, offset by `delta`.
  std::int64_t now_plus(std::int64_t delta) const {
    // The cast drops fractions of a second: with the clock at 1000.7 s and a delta of 10 the
    // result is 1010, which is 9.3 s away.
    return std::chrono::duration_cast<std::chrono::seconds>(
               rt_.clock->system_now().time_since_epoch())
               .count() +
           delta;
  }

  // Declaration order matters: enter_ is built from rt_, and destruction runs in reverse, so the
  // timers and the client go while the runtime still exists.
  ManualRuntime rt_;
  runtime::EnterGuard enter_;
  std::shared_ptr<FakeCallClient> client_ = std::make_shared<FakeCallClient>();
  EjectTimers timers_;
};

TEST_F(EjectTimersTest, StartsOnlyTheTimersTheRoomAsksFor) {
  struct Row {
    const char* label;
    EjectConditions conditions;
    std::size_t timers;
  };
  // Values follow the declared field order: room expiration and its flag, token expiration and its
  // flag, then the limit in seconds. An expiry needs both its time and its flag. The row that
  // starts timers comes last, so its sleepers cannot disturb another row's count.
  const Row rows[] = {
      {"nothing asked", {now_plus(10), false, now_plus(10), false, std::nullopt}, 0},
      {"expiry without a time", {std::nullopt, true, std::nullopt, true, std::nullopt}, 0},
      {"all three", {now_plus(10), true, now_plus(20), true, 60}, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    (void)timers_.start(row.conditions, client_);
    EXPECT_TRUE(rt_.clock->wait_for_sleepers(row.timers, kLimit));
    timers_.invalidate();
  }
}

TEST_F(EjectTimersTest, TimeLimitLeavesAfterItsSecondsWithItsReason) {
  auto span = log::Span::create("client", {{"call_id", "5"}});
  {
    // The guard covers only the call to start(). The span seen 60 s later must therefore have been
    // carried along by the timer.
    log::SpanGuard guard(span);
    (void)timers_.start({.eject_after_elapsed = 60}, client_);
  }
  EXPECT_EQ(rt_.logs->count("Ejecting in 60 seconds"), 1u);
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(1, kLimit));
  // Stops one second short of the limit to show that the timer is not early.
  rt_.clock->advance(59s);
  EXPECT_TRUE(client_->reasons().empty());
  rt_.clock->advance(1s);
  ASSERT_TRUE(client_->wait_for_leaves(1));
  EXPECT_EQ(client_->reasons(), Strings{"Ejected after timeout"});
  EXPECT_EQ(client_->spans(), std::vector<log::SpanPtr>{span});
  // Kept in a local so that begin(), end() and fired all refer to one container.
  auto records = rt_.logs->records();
  auto fired = std::find_if(records.begin(), records.end(),
                            [](const auto& r) { return r.message == "Ejecting after timeout"; });
  ASSERT_NE(fired, records.end());
  EXPECT_EQ(fired->level, log::Level::Debug);
  EXPECT_EQ(fired->span, span);
}

TEST_F(EjectTimersTest, ExpiriesFireAtTheirTimeWithTheirReasons) {
  (void)timers_.start({.room_expiration = now_plus(10),
                       .eject_at_room_expiration = true,
                       .token_expiration = now_plus(20),
                       .eject_at_token_expiration = true},
                      client_);
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(2, kLimit));
  // Reaches the 10 s room expiry but not the 20 s token expiry, which fixes the order of the
  // leaves. The second advance then shows that the token timer is still armed after the first
  // leave.
  rt_.clock->advance(10s);
  ASSERT_TRUE(client_->wait_for_leaves(1));
  rt_.clock->advance(10s);
  ASSERT_TRUE(client_->wait_for_leaves(2));
  EXPECT_EQ(client_->reasons(), (Strings{"Room expired", "Token expired"}));
  EXPECT_EQ(rt_.logs->count("Ejecting after room expiration"), 1u);
  EXPECT_EQ(rt_.logs->count("Ejecting due to token expiration"), 1u);
}

TEST_F(EjectTimersTest, ExpiryAlreadyPastEjectsAtOnce) {
  // Regression: a past expiry waited as long as the time since it had passed.
  (void)timers_.start({.token_expiration = now_plus(-3600), .eject_at_token_expiration = true},
                      client_);
  // The clock is never advanced, so the leave can arrive only if an expiry an hour back means no
  // wait at all.
  ASSERT_TRUE(client_->wait_for_leaves(1));
  EXPECT_EQ(client_->reasons(), Strings{"Token expired"});
}

TEST_F(EjectTimersTest, TimersOfAnEarlierLookupNeverEndALaterCall) {
  // Regression: a second lookup left the first one's timers armed against the new call.
  auto first = timers_.start({.eject_after_elapsed = 10}, client_);
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(1, kLimit));
  // Even a start with no conditions invalidates what the previous start armed.
  auto second = timers_.start({}, client_);  // the next join asks for no ejection
  EXPECT_TRUE(first.invalidated());
  EXPECT_FALSE(second.invalidated());
  // Reaches the first timer's deadline; without the invalidation it would eject here.
  rt_.clock->advance(10s);
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(0, kLimit));
  EXPECT_TRUE(client_->reasons().empty());
  EXPECT_EQ(rt_.logs->count("Ejecting after timeout"), 0u);
}

TEST_F(EjectTimersTest, InvalidatedTimerDoesNothingWhenItFires) {
  auto invalidator = timers_.start({.eject_after_elapsed = 5}, client_);
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(1, kLimit));
  // Invalidates through the returned handle while the timer is already asleep, so the check has to
  // happen after the timer wakes.
  invalidator.invalidate();
  rt_.clock->advance(5s);
  ASSERT_TRUE(rt_.clock->wait_for_sleepers(0, kLimit));
  EXPECT_TRUE(client_->reasons().empty());
  EXPECT_EQ(rt_.logs->count("Ejecting after timeout"), 0u);
}

// Collects the keys reported as timed out. The lock is needed because reports come from the
// watchdog's task while the test thread reads.
class RecordingSink final : public ResponseTimeoutSink {
 public:
  void on_response_timeout(const std::string& key) override {
    std::lock_guard lock(mutex_);
    keys_.push_back(key);
  }
  Strings keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  std::mutex mutex_;
  Strings keys_;
};

TEST(ResponseWatchdogTest, GivesUpOnlyOnUnansweredRequests) {
  struct Row {
    const char* label;
    std::optional<Duration> timeout;
    Duration waited;
    enum { Answer, DropSignal, Nothing } outcome;
    bool timed_out;
  };
  // The unanswered rows advance exactly to their time-out, 10 s by default or their own 3 s. The
  // other two stop at 9 s, before the default could pass.
  const Row rows[] = {
      {"unanswered, default 10 s", std::nullopt, 10s, Row::Nothing, true},
      {"unanswered, own time-out", 3s, 3s, Row::Nothing, true},
      {"answered in time", std::nullopt, 9s, Row::Answer, false},
      {"signal dropped", std::nullopt, 9s, Row::DropSignal, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ManualRuntime rt;
    runtime::EnterGuard enter(rt.handle());
    auto sink = std::make_shared<RecordingSink>();
    auto [answered, signal] = runtime::oneshot::channel<std::monostate>();
    auto watchdog =
        start_response_watchdog("1700000000000.7", std::move(signal), row.timeout, sink);
    // The watchdog is already waiting when the signal is answered or dropped, so the rows test an
    // interrupted wait.
    ASSERT_TRUE(rt.clock->wait_for_sleepers(1, kLimit));
    if (row.outcome == Row::Answer) {
      EXPECT_FALSE(answered.send(std::monostate{}));
    } else if (row.outcome == Row::DropSignal) {
      // The local goes at the closing brace and destroys the sender without an answer; the
      // watchdog must end quietly then, as it does for an answer.
      auto drop = std::move(answered);
    }
    rt.clock->advance(row.waited);
    // For the rows that stop at 9 s, completion can come only from the signal, since the timer
    // still has 1 s to go.
    EXPECT_EQ(watchdog.wait_for(kLimit), runtime::JoinOutcome::Completed);
    EXPECT_EQ(sink->keys(), row.timed_out ? Strings{"1700000000000.7"} : Strings{});
    EXPECT_EQ(rt.logs->count("Timeout occurred for message 1700000000000.7"),
              row.timed_out ? 1u : 0u);
  }
}

}  // namespace
}  // namespace ploxa::common_utils::timers
