/*
 * Checks both ends of a watchdog: expiry kills the process with a message, and leaving the scope
 * in time lets the program go on.
 */
#include "ploxa/testing/watchdog.h"

#include <gtest/gtest.h>

#include <future>

namespace ploxa::testing {
namespace {

using namespace std::chrono_literals;

// The promise stays alive and unset, so only the watchdog's abort can end the wait; EXPECT_DEATH
// runs it in a child process.
TEST(WatchdogDeathTest, AWaitThatNeverEndsEndsTheProgramNamingIt) {
  EXPECT_DEATH(
      {
        Watchdog watchdog("the stuck wait", 50ms);
        std::promise<void> never;
        never.get_future().wait();
      },
      "the stuck wait did not finish within 50 ms");
}

TEST(WatchdogTest, AWaitThatEndsInTimeDisarmsIt) {
  std::promise<int> answer;
  auto future = answer.get_future();
  Watchdog watchdog("the answer", 5s);
  answer.set_value(7);
  EXPECT_EQ(future.get(), 7);
}

}  // namespace
}  // namespace ploxa::testing
