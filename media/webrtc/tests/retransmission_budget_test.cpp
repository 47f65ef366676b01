// The retransmissions' share of the estimate: which of a storm of them may go.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "retransmission_budget.h"

namespace ploxa::webrtc {
namespace {

TEST(RetransmissionBudgetTest, AStormTakesNoMoreThanItsShareOfTheEstimate) {
  struct Case {
    const char* name;
    std::optional<double> estimate_bps;
    int admitted;  // of 100 packets of 1250 bytes asked for within 100 ms
  };
  const std::vector<Case> cases = {
      {"no estimate yet: all", std::nullopt, 100},
      // A quarter of 300 kbit/s is 9375 bytes a second: 7 packets.
      {"behind a narrow link: a share of it", 300e3, 7},
      {"a wide link: all", 20e6, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetransmissionBudget budget;
    int admitted = 0;
    for (int i = 0; i < 100; ++i) admitted += budget.admit(i * 1000, 1250, c.estimate_bps);
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_DOUBLE_EQ(budget.rate_bps(100'000), admitted * 1250 * 8.0);
  }
}

TEST(RetransmissionBudgetTest, TheShareComesBackAsTheSecondPasses) {
  RetransmissionBudget budget;
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(budget.admit(0, 1250, 300e3));
  EXPECT_FALSE(budget.admit(500'000, 1250, 300e3));
  // The estimate rising makes room at once.
  EXPECT_TRUE(budget.admit(500'000, 1250, 600e3));
  // A second after the first ones, they no longer count.
  EXPECT_TRUE(budget.admit(1'000'000, 1250, 300e3));
  EXPECT_DOUBLE_EQ(budget.rate_bps(1'000'000), 2 * 1250 * 8.0);
  EXPECT_DOUBLE_EQ(budget.rate_bps(3'000'000), 0);
}

}  // namespace
}  // namespace ploxa::webrtc
