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
    int lost;                                 // of 20 packets a report
    std::optional<std::int64_t> queue_at_us;  // the report in which the estimate saw a queue
    int admitted;  // of 100 packets of 1250 bytes asked for within 100 ms from 4 s
  };
  const std::vector<Case> cases = {
      {"no estimate yet: all", std::nullopt, 0, std::nullopt, 100},
      // A quarter of 300 kbit/s is 9375 bytes a second: 7 packets.
      {"behind a narrow link: a quarter of it", 300e3, 0, std::nullopt, 7},
      {"a fifth lost from a narrow link's full queue: a quarter", 300e3, 4, 4'000'000, 7},
      {"a fifth lost a second after a queue: a quarter", 300e3, 4, 3'000'000, 7},
      // Twice the loss: 40 % of 1 Mbit/s, 50000 bytes.
      {"a fifth lost at random: what its repairs need", 1e6, 4, std::nullopt, 40},
      {"a fifth lost at random, long after a queue", 1e6, 4, 500'000, 40},
      {"a twentieth lost at random: a quarter", 1e6, 1, std::nullopt, 25},
      {"two fifths lost at random: no more than half", 1e6, 8, std::nullopt, 50},
      {"a wide link: all", 20e6, 0, std::nullopt, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetransmissionBudget budget;
    for (std::int64_t at = 100'000; at <= 4'000'000; at += 100'000) {
      std::vector<PacketFeedback> packets(20);
      for (int i = c.lost; i < 20; ++i) packets[static_cast<std::size_t>(i)].arrival_time_us = at;
      budget.on_feedback(at, packets, at == c.queue_at_us);
    }
    int admitted = 0;
    for (int i = 0; i < 100; ++i)
      admitted += budget.admit(4'000'000 + i * 1000, 1250, c.estimate_bps);
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_DOUBLE_EQ(budget.rate_bps(4'100'000), admitted * 1250 * 8.0);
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
