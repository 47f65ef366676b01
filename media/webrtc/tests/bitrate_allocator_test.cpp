// The estimate split over video senders' layers, on simulated estimates.
#include "bitrate_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace ploxa::webrtc {
namespace {

using Rates = std::vector<std::uint32_t>;

constexpr std::int64_t kSecondUs = 1'000'000;

SenderDemand camera(double priority = 1.0) {
  return {priority, {{90000, true}, {200000, true}, {680000, true}}};
}

// The default camera, its layers having sent these lately (0: not measured).
SenderDemand camera_sent(std::uint32_t lowest, std::uint32_t middle, std::uint32_t top) {
  return {1.0, {{90000, true, lowest}, {200000, true, middle}, {680000, true, top}}};
}

// The default camera on a 640x480 picture at 30 frames a second: the least each layer's
// picture codes at is known.
SenderDemand camera_sized() {
  SenderDemand sender = camera();
  const int sizes[][2] = {{160, 120}, {320, 240}, {640, 480}};
  for (std::size_t i = 0; i < sender.layers.size(); ++i)
    sender.layers[i].codable_bps = BitrateAllocator::codable_bps(sizes[i][0], sizes[i][1], 30);
  return sender;
}

SenderDemand single(std::uint32_t cap, double priority = 1.0) {
  return {priority, {{cap, true}}};
}

TEST(BitrateAllocatorTest, SplitsTheBudgetLowestLayerFirst) {
  struct Case {
    const char* name;
    double budget;
    std::vector<SenderDemand> senders;
    std::vector<Rates> at_once;  // the first allocation: a layer short of its share still runs
    std::vector<Rates> lasting;  // once the shortage has lasted
  };
  const std::vector<Case> cases = {
      {"room for every cap", 5e6, {camera()}, {{90000, 200000, 680000}}, {{90000, 200000, 680000}}},
      {"the top layer gets the rest",
       800000,
       {camera()},
       {{90000, 200000, 510000}},
       {{90000, 200000, 510000}}},
      {"the top layer paused, the middle one kept",
       250000,
       {camera()},
       {{90000, 160000, 30000}},
       {{90000, 160000, 0}}},
      {"a middle layer too small to send", 150000, {camera()}, {{90000, 60000, 30000}},
       {{90000, 0, 0}}},
      {"the lowest layer is never paused", 10000, {camera()}, {{30000, 30000, 30000}},
       {{30000, 0, 0}}},
      // Regression: a layer capped under the floor was paused whatever the budget, and the
      // layers above it with it, while the lowest one was given the floor over its cap.
      {"layers capped under the floor get their caps",
       5e6,
       {{1.0, {{9000, true}, {20000, true}, {70000, true}}}},
       {{9000, 20000, 70000}},
       {{9000, 20000, 70000}}},
      {"a layer capped under the floor is paused short of its cap",
       25000,
       {{1.0, {{9000, true}, {20000, true}, {70000, true}}}},
       {{9000, 20000, 30000}},
       {{9000, 0, 0}}},
      {"no estimate left at all", -5000, {camera()}, {{30000, 30000, 30000}}, {{30000, 0, 0}}},
      {"an inactive layer gets nothing and is skipped",
       500000,
       {{1.0, {{90000, false}, {200000, true}, {680000, true}}}},
       {{0, 200000, 300000}},
       {{0, 200000, 300000}}},
      {"priority weighs senders",
       1e6,
       {single(2000000, 1.0), single(2000000, 3.0)},
       {{250000}, {750000}},
       {{250000}, {750000}}},
      {"what a capped sender leaves goes to the other",
       1e6,
       {single(200000), single(2000000)},
       {{200000}, {800000}},
       {{200000}, {800000}}},
      {"every sender's lowest layer before any second one",
       400000,
       {camera(), single(2000000)},
       {{90000, 30000, 30000}, {310000}},
       {{90000, 0, 0}, {310000}}},
      {"what lower layers leave unsent goes to the top layer",
       500000,
       {camera_sent(45000, 100000, 300000)},
       {{90000, 200000, 355000}},
       {{90000, 200000, 355000}}},
      {"a layer sending under the floor keeps the floor, and the top layer may still pause",
       300000,
       {camera_sent(10000, 50000, 0)},
       {{90000, 200000, 220000}},
       {{90000, 200000, 0}}},
      {"a layer sending over its cap keeps no more than its cap",
       500000,
       {camera_sent(150000, 260000, 0)},
       {{90000, 200000, 210000}},
       {{90000, 200000, 0}}},
      {"a top layer whose share still codes its picture is kept",
       450000,
       {camera_sized()},
       {{90000, 200000, 160000}},
       {{90000, 200000, 160000}}},
      {"a top layer whose share does not code its picture is paused",
       400000,
       {camera_sized()},
       {{90000, 200000, 110000}},
       {{90000, 200000, 0}}},
      {"a middle layer whose share still codes its picture is kept",
       150000,
       {camera_sized()},
       {{90000, 60000, 30000}},
       {{90000, 60000, 0}}},
      // Its part of its cap is the line where that is the lower (120 of 138 kbit/s here).
      {"a top layer capped low is kept down to its part of its cap",
       420000,
       {{1.0, {{90000, true, 0, 8640}, {200000, true, 0, 34560}, {300000, true, 0, 138240}}}},
       {{90000, 200000, 130000}},
       {{90000, 200000, 130000}}},
      {"a second layer once the lowest layers are full",
       2200000,
       {camera(), single(2000000)},
       {{90000, 110000, 30000}, {2000000}},
       {{90000, 110000, 0}, {2000000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BitrateAllocator allocator;
    EXPECT_EQ(allocator.allocate(0, c.budget, c.senders), c.at_once);
    EXPECT_EQ(allocator.allocate(BitrateAllocator::kPauseAfterUs, c.budget, c.senders),
              c.lasting);
  }
}

// The default camera's layers, run after run, against the estimate's share over time.
TEST(BitrateAllocatorTest, ALayerIsPausedOnlyOnceItsShortageLastsAndComesBackOnceItsShareHeld) {
  struct Step {
    double at_s;
    double budget;
    Rates expected;
  };
  struct Sequence {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Sequence> sequences = {
      {"a short dip is ridden out on what is left",
       {{0, 5e6, {90000, 200000, 680000}},
        {1, 400000, {90000, 200000, 110000}},  // the top layer at 16 % of its cap
        {3.8, 400000, {90000, 200000, 110000}},
        {3.9, 5e6, {90000, 200000, 680000}},
        // A new shortage counts from its own start.
        {5, 150000, {90000, 60000, 30000}},
        {7.8, 150000, {90000, 60000, 30000}},
        {8, 150000, {90000, 0, 0}}}},
      {"a paused layer comes back once 60 % of its cap held, at once with its whole cap",
       {{0, 150000, {90000, 60000, 30000}},
        {3, 150000, {90000, 0, 0}},
        {3.2, 250000, {90000, 0, 0}},  // 80 % of the middle layer's cap
        {5, 210000, {90000, 0, 0}},    // 60 %: still enough
        {6, 250000, {90000, 0, 0}},
        {6.2, 250000, {90000, 160000, 0}},  // held 3 s
        {6.4, 5e6, {90000, 200000, 680000}}}},
      {"a share above the keep line but under 60 % does not bring a layer back",
       {{0, 150000, {90000, 60000, 30000}},
        {3, 150000, {90000, 0, 0}},
        {3.2, 190000, {90000, 0, 0}},  // 50 %
        {9, 190000, {90000, 0, 0}}}},
      {"an available share that falls back starts its wait over",
       {{0, 150000, {90000, 60000, 30000}},
        {3, 150000, {90000, 0, 0}},
        {3.2, 250000, {90000, 0, 0}},
        {5, 150000, {90000, 0, 0}},
        {5.2, 250000, {90000, 0, 0}},
        {8, 250000, {90000, 0, 0}},
        {8.2, 250000, {90000, 160000, 0}}}},
      {"a layer paused again soon after it came back waits twice as long",
       {{0, 150000, {90000, 60000, 30000}},
        {3, 150000, {90000, 0, 0}},
        {3.2, 250000, {90000, 0, 0}},
        {6.2, 250000, {90000, 160000, 0}},
        {6.4, 150000, {90000, 60000, 0}},
        {9.4, 150000, {90000, 0, 0}},  // 3.2 s after it came back
        {9.6, 250000, {90000, 0, 0}},
        {12.6, 250000, {90000, 0, 0}},
        {15.6, 250000, {90000, 160000, 0}}}},
  };
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    BitrateAllocator allocator;
    for (const auto& step : sequence.steps) {
      SCOPED_TRACE(step.at_s);
      const auto out = allocator.allocate(std::llround(step.at_s * kSecondUs),
                                          step.budget, {camera()});
      ASSERT_EQ(out.size(), 1U);
      EXPECT_EQ(out[0], step.expected);
    }
  }
}

TEST(BitrateAllocatorTest, FollowsAnEstimateThatFallsAndRecovers) {
  // A 300 kbit/s uplink put on and lifted under the default camera: once a shortage has lasted,
  // the sum never passes the budget once the lowest layer is served, and the full caps come
  // back.
  BitrateAllocator allocator;
  std::int64_t now = 0;
  for (double budget : {3e6, 1e6, 500e3, 250e3, 250e3, 600e3, 1.2e6, 3e6}) {
    SCOPED_TRACE(budget);
    (void)allocator.allocate(now, budget, {camera()});
    now += BitrateAllocator::kPauseAfterUs;
    const auto out = allocator.allocate(now, budget, {camera()});
    const double sum = out[0][0] + out[0][1] + out[0][2];
    EXPECT_LE(sum, std::max(budget, 90000.0));
    EXPECT_EQ(out[0][0], 90000U);
  }
  EXPECT_EQ(allocator.allocate(now, 3e6, {camera()})[0], (Rates{90000, 200000, 680000}));
}

}  // namespace
}  // namespace ploxa::webrtc
