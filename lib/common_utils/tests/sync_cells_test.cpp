/*
 * Checks small shared-state helpers: cells whose copies see one value, a tracker that admits one
 * start at a time, a logger for overrunning tasks, and the text form of durations. The logger test
 * steps a manual clock: it waits for the sleeper to register, advances time, then counts log
 * lines. Sleeping starts on the runtime, so advancing without that wait could move the clock
 * before the limit is being measured.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

#include "ploxa/common_utils/sync/atomic.h"
#include "ploxa/common_utils/sync/in_progress_tracker.h"
#include "ploxa/common_utils/sync/long_task_logger.h"
#include "ploxa/testing/runtime_test_support.h"

namespace ploxa::common_utils::sync {
namespace {

using namespace std::chrono_literals;
using testing::kLimit;
using testing::ManualRuntime;

TEST(AtomicTest, CopiesShareOneCell) {
  Atomic<std::optional<std::string>> cell;
  auto copy = cell;
  copy.set("cached");
  EXPECT_EQ(cell.get_clone(), "cached");
  EXPECT_EQ(cell.take(), "cached");
  EXPECT_EQ(copy.get_clone(), std::nullopt);
  EXPECT_EQ(copy.take(), std::nullopt);  // taking nothing leaves it absent
  EXPECT_EQ(cell.get_clone(), std::nullopt);
}

TEST(AtomicTest, HolderOfACancellationFlagTakesItOutAtLeave) {
  Atomic<std::optional<Atomic<bool>>> holder;
  Atomic<bool> cancel(false);
  holder.set(cancel);
  // take() hands out the inner Atomic<bool>, which still shares its cell with cancel; setting it
  // is therefore visible through cancel.
  auto taken = holder.take();
  ASSERT_TRUE(taken);
  taken->set(true);
  EXPECT_TRUE(cancel.get_clone());
  EXPECT_FALSE(holder.take());
}

TEST(SingleUseTest, TakenOnce) {
  SingleUse<std::string> responder("answer");
  EXPECT_EQ(responder.take(), "answer");
  EXPECT_EQ(responder.take(), std::nullopt);
}

// A value whose move fails once armed: poisons the cell that moves it under its lock.
struct FailingMove {
  // Static, so that it can be raised after the value is already inside the cell; building the cell
  // may itself need a working move.
  static inline bool armed = false;
  FailingMove() = default;
  FailingMove(const FailingMove&) = default;
  FailingMove(FailingMove&&) {
    if (armed) throw std::runtime_error("move failed");
  }
};

TEST(SingleUseTest, PoisonedCellLogsAndBehavesAsTaken) {
  ManualRuntime rt;
  SingleUse<FailingMove> cell{FailingMove{}};
  FailingMove::armed = true;
  EXPECT_THROW((void)cell.take(), std::runtime_error);
  // Disarmed so that a second move would succeed: the empty result below then comes from the
  // cell's state, not from another throw.
  FailingMove::armed = false;
  EXPECT_FALSE(cell.take());
  EXPECT_EQ(rt.logs->count("SingleUse failed to acquire mutex: PoisonError { .. }"), 1u);
}

TEST(InProgressTrackerTest, AdmitsOneAtATimeAndReopensWhenTheGuardGoes) {
  InProgressTracker tracker;
  auto copy = tracker;
  {
    auto guard = tracker.start();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(copy.start());
    EXPECT_TRUE(tracker.in_progress());
  }
  EXPECT_FALSE(tracker.in_progress());
  // This guard is a temporary and goes at the end of the statement.
  EXPECT_TRUE(copy.start());
}

TEST(InProgressTrackerTest, OfTwoRacingStartsExactlyOneWins) {
  for (int round = 0; round < 20; ++round) {
    InProgressTracker tracker;
    // Releases both threads together so that their starts contend.
    std::barrier line_up(2);
    std::atomic<int> winners{0};
    // The guards outlive the threads on purpose. If the winner's guard died inside racer, the
    // tracker would reopen and the other thread could win as well.
    std::optional<InProgressTrackerGuard> kept[2];
    auto racer = [&](int i) {
      line_up.arrive_and_wait();
      kept[i] = tracker.start();
      winners += kept[i].has_value();
    };
    std::thread a(racer, 0), b(racer, 1);
    a.join();
    b.join();
    ASSERT_EQ(winners, 1) << "round " << round;
  }
}

TEST(LongTaskLoggerTest, LogsOnceOnlyWhenTheLimitPasses) {
  struct Row {
    const char* label;
    std::chrono::milliseconds runs_for;
    std::size_t lines;
  };
  const Row rows[] = {{"ends in time", 1900ms, 0}, {"overruns", 2100ms, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ManualRuntime rt;
    runtime::EnterGuard enter(rt.handle());
    const std::string line = "Task 'CallManagerEventJoin' took longer than 2s";
    {
      LongTaskLogger watchdog("CallManagerEventJoin", 2s);
      ASSERT_TRUE(rt.clock->wait_for_sleepers(1, kLimit));
      rt.clock->advance(row.runs_for);
      if (row.lines) {
        // The line is written by the runtime after the clock moves, so it has to be waited for.
        ASSERT_TRUE(rt.logs->wait_for(line));
        // However long the work goes on, nothing more is logged.
        rt.clock->advance(1h);
      }
    }
    ASSERT_TRUE(rt.clock->wait_for_sleepers(0, kLimit));
    // For the first row this takes the clock from 1.9 s to far past the 2 s limit: a timer that
    // outlived its logger would add a line and break the count of 0.
    rt.clock->advance(1h);
    EXPECT_EQ(rt.logs->count(line), row.lines);
    for (const auto& record : rt.logs->records()) {
      if (record.message == line) {
        EXPECT_EQ(record.level, log::Level::Error);
      }
    }
  }
}

TEST(LongTaskLoggerDeathTest, NeedsARuntime) {
  // No EnterGuard is alive in this test, so the constructor finds no current runtime.
  EXPECT_DEATH(LongTaskLogger("x", 1s), "LongTaskLogger needs a current runtime");
}

TEST(DurationTextTest, RendersLikeLogLinesShowLimits) {
  struct Row {
    timers::Duration duration;
    const char* text;
  };
  // The unit is the largest one that leaves a whole part of at least 1, and trailing zeros are
  // dropped: 1250us becomes 1.25ms, while 1000000001ns needs all nine decimals. Zero falls back to
  // ns.
  const Row rows[] = {
      {5s, "5s"},         {2s, "2s"},
      {1500ms, "1.5s"},   {1900ms, "1.9s"},
      {100ms, "100ms"},   {2500ns, "2.5\u00b5s"},
      {0ns, "0ns"},       {1000000001ns, "1.000000001s"},
      {1250us, "1.25ms"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(timers::duration_debug_text(row.duration), row.text);
  }
}

}  // namespace
}  // namespace ploxa::common_utils::sync
