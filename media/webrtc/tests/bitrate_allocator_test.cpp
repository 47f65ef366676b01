// The estimate split over video senders' layers, on simulated estimates.
#include "bitrate_allocator.h"

#include <gtest/gtest.h>

namespace ploxa::webrtc {
namespace {

using Rates = std::vector<std::uint32_t>;

SenderDemand camera(double priority = 1.0) {
  return {priority, {{90000, true}, {200000, true}, {680000, true}}};
}

SenderDemand single(std::uint32_t cap, double priority = 1.0) {
  return {priority, {{cap, true}}};
}

TEST(BitrateAllocatorTest, SplitsTheBudgetLowestLayerFirst) {
  struct Case {
    const char* name;
    double budget;
    std::vector<SenderDemand> senders;
    std::vector<Rates> expected;
  };
  const std::vector<Case> cases = {
      {"room for every cap", 5e6, {camera()}, {{90000, 200000, 680000}}},
      {"the top layer gets the rest", 800000, {camera()}, {{90000, 200000, 510000}}},
      {"the top layer paused, the middle one kept", 250000, {camera()}, {{90000, 160000, 0}}},
      {"a middle layer too small to send", 150000, {camera()}, {{90000, 0, 0}}},
      {"the lowest layer is never paused", 10000, {camera()}, {{30000, 0, 0}}},
      // Regression: a layer capped under the floor was paused whatever the budget, and the
      // layers above it with it, while the lowest one was given the floor over its cap.
      {"layers capped under the floor get their caps",
       5e6,
       {{1.0, {{9000, true}, {20000, true}, {70000, true}}}},
       {{9000, 20000, 70000}}},
      {"a layer capped under the floor is paused short of its cap",
       25000,
       {{1.0, {{9000, true}, {20000, true}, {70000, true}}}},
       {{9000, 0, 0}}},
      {"no estimate left at all", -5000, {camera()}, {{30000, 0, 0}}},
      {"an inactive layer gets nothing and is skipped",
       500000,
       {{1.0, {{90000, false}, {200000, true}, {680000, true}}}},
       {{0, 200000, 300000}}},
      {"priority weighs senders",
       1e6,
       {single(2000000, 1.0), single(2000000, 3.0)},
       {{250000}, {750000}}},
      {"what a capped sender leaves goes to the other",
       1e6,
       {single(200000), single(2000000)},
       {{200000}, {800000}}},
      {"every sender's lowest layer before any second one",
       400000,
       {camera(), single(2000000)},
       {{90000, 0, 0}, {310000}}},
      {"a second layer once the lowest layers are full",
       2200000,
       {camera(), single(2000000)},
       {{90000, 110000, 0}, {2000000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitrateAllocator allocator;
    EXPECT_EQ(allocator.allocate(c.budget, c.senders), c.expected);
  }
}

TEST(BitrateAllocatorTest, APausedLayerNeedsMoreToComeBackThanToStay) {
  BitrateAllocator allocator;
  // The middle layer's share against its 200 kbit/s cap, run after run.
  const std::vector<std::pair<double, std::uint32_t>> steps = {
      {250000, 160000},  // 80 %: sent
      {180000, 90000},   // 45 %: still sent
      {150000, 0},       // 30 %: paused
      {190000, 0},       // 50 %: not enough to come back
      {250000, 0},       // 80 %: still not enough
      {290000, 200000},  // its whole cap: back
  };
  for (const auto& [budget, middle] : steps) {
    SCOPED_TRACE(budget);
    const auto out = allocator.allocate(budget, {camera()});
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0][0], 90000U);
    EXPECT_EQ(out[0][1], middle);
    EXPECT_EQ(out[0][2], 0U);
  }
}

TEST(BitrateAllocatorTest, FollowsAnEstimateThatFallsAndRecovers) {
  // A 300 kbit/s uplink put on and lifted under the default camera: the sum never passes the
  // budget once the lowest layer is served, and the full caps come back.
  BitrateAllocator allocator;
  for (double budget : {3e6, 1e6, 500e3, 250e3, 250e3, 600e3, 1.2e6, 3e6}) {
    SCOPED_TRACE(budget);
    const auto out = allocator.allocate(budget, {camera()});
    const double sum = out[0][0] + out[0][1] + out[0][2];
    EXPECT_LE(sum, std::max(budget, 90000.0));
    EXPECT_EQ(out[0][0], 90000U);
  }
  EXPECT_EQ(allocator.allocate(3e6, {camera()})[0], (Rates{90000, 200000, 680000}));
}

}  // namespace
}  // namespace ploxa::webrtc
