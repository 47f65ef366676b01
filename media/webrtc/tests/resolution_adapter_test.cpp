#include "resolution_adapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace ploxa::webrtc {
namespace {

struct Period {
  std::uint64_t in;
  std::uint64_t out;
  double rate_bps;
  bool key_frame_lately = false;
};

std::vector<Period> join(std::initializer_list<std::vector<Period>> parts) {
  std::vector<Period> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ResolutionAdapterTest, StepsThePictureForTheFrameRate) {
  // Regression: an encoder held to a low rate dropped most frames of a detailed picture
  // (5 a second at 300 kbit/s), whatever the rate left for a smaller one.
  struct Case {
    const char* name;
    std::vector<Period> periods;
    double scale;  // after the last period
  };
  const Period half{30, 15, 300000};
  const Period keeping{30, 29, 300000};
  const Period settle{30, 30, 300000};
  using Periods = std::vector<Period>;
  const Periods comfortable(ResolutionAdapter::kRetryPeriods, settle);
  const std::vector<Case> cases = {
      {"every frame kept: the layer's own size", {keeping, keeping, keeping}, 1.0},
      {"two thirds kept is enough", {{30, 20, 300000}, {30, 20, 300000}}, 1.0},
      {"no input says nothing", {{0, 0, 300000}, {4, 0, 300000}, {4, 0, 300000}}, 1.0},
      {"half dropped once: a passing cost", {half, keeping}, 1.0},
      {"half dropped two periods in a row: one step down", {half, half}, 4.0 / 3},
      {"two thirds dropped twice: as far as the pixels must fall",
       {{30, 10, 300000}, {30, 10, 300000}},
       2.0},
      {"three quarters dropped: as far as the pixels must fall", {{30, 7, 300000}}, 2.0},
      {"almost every frame dropped: a quarter of the width at once", {{30, 2, 100000}}, 4.0},
      {"the period after a step is not judged", {half, half, half}, 4.0 / 3},
      {"still dropping after it: further down", {half, half, half, half, half}, 2.0},
      {"down to a quarter of the width and no further", Periods(20, half), 4.0},
      {"kept at the same rate: the smaller size stays",
       {half, half, settle, keeping, keeping, keeping},
       4.0 / 3},
      {"the rate grown well past where the step was taken: back up",
       {half, half, settle, {30, 30, 700000}},
       1.0},
      {"grown, but not enough for the larger picture: stays",
       {half, half, settle, {30, 30, 600000}},
       4.0 / 3},
      {"back up only as far as each step's own rate allows",
       {half,
        half,
        settle,
        {30, 12, 100000},
        {30, 12, 100000},
        settle,
        {30, 30, 250000},
        settle,
        {30, 30, 250000}},
       4.0 / 3},
      {"a jump down comes back one step per period",
       {{30, 2, 100000}, settle, {30, 30, 300000}, settle, {30, 30, 300000}},
       2.0},
      {"every frame kept for a while: a step up on trial",
       join({{half, half, settle}, comfortable}), 1.0},
      {"a trial that holds keeps the larger picture",
       join({{half, half, settle}, comfortable, {settle, settle}}), 1.0},
      {"a trial that drops frames again goes back at once, and the next waits twice as long",
       join({{half, half, settle}, comfortable, {settle, half, settle}, comfortable}), 4.0 / 3},
      // Regression: on a loaded machine a trial held a period or two and stepped down again
      // a few seconds on, and the layer went up and down every 8 s.
      {"a trial that steps down again a few seconds on failed too: the next waits longer",
       join({{half, half, settle},
             comfortable,
             {settle, keeping, keeping, keeping, half, half, settle},
             comfortable}),
       4.0 / 3},
      {"a trial that held for its whole time: the next comes at the usual pace",
       join({{half, half, settle},
             comfortable,
             {settle},
             comfortable,
             {half, half, settle},
             comfortable}),
       1.0},
      {"hardly any frame kept just after a key frame: the next period decides",
       {{30, 5, 300000, true}, {30, 12, 300000}},
       4.0 / 3},
      {"hardly any frame kept just after a key frame, and then fine: no step",
       {{30, 5, 300000, true}, keeping},
       1.0},
      {"a rate that grows while frames are still dropped: no step up",
       {half, half, settle, {30, 10, 900000}, {30, 10, 900000}},
       2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolutionAdapter adapter;
    for (const auto& p : c.periods) adapter.on_period(p.in, p.out, p.rate_bps, p.key_frame_lately);
    EXPECT_DOUBLE_EQ(adapter.scale(), c.scale);
  }
}

TEST(ResolutionAdapterTest, AResetGoesBackToTheLayersOwnSize) {
  ResolutionAdapter adapter;
  EXPECT_TRUE(adapter.on_period(30, 5, 100000));
  EXPECT_GT(adapter.scale(), 1.0);
  adapter.reset();
  EXPECT_EQ(adapter.scale(), 1.0);
  // The new size starts the encoder over: its first period is not judged; a step up needs a
  // step down first.
  EXPECT_FALSE(adapter.on_period(30, 5, 100000));
  EXPECT_FALSE(adapter.on_period(30, 30, 5000000));
  EXPECT_TRUE(adapter.on_period(30, 5, 100000));
}

TEST(ResolutionAdapterTest, AStallAndItsCatchUpAreNotReadAsTheRate) {
  // Regression: after a stall of the camera the encoder skipped part of the catch-up burst,
  // which the adapter read as an encoder held by its rate and stepped the layer's size down.
  struct Stalled {
    std::uint64_t in;
    std::uint64_t out;
    double fed_share;
  };
  struct Case {
    const char* name;
    std::vector<Stalled> periods;
    double scale;  // after the last period
  };
  const Stalled fed{12, 12, 1.0};
  const Stalled dropping{12, 6, 1.0};
  const Stalled starved{0, 0, 0.0};
  const Stalled burst{42, 15, 3.5};  // the stall's frames at once, most skipped
  const Stalled paying_back{12, 6, 1.0};
  const std::vector<Case> cases = {
      {"the catch-up and the period after it", {fed, starved, burst, paying_back, fed}, 1.0},
      {"a stall ending short of frames, then the catch-up",
       {fed, starved, {4, 2, 0.33}, burst, paying_back, fed},
       1.0},
      {"a stall that began short of frames, its start dropping",
       {fed, {6, 3, 0.5}, starved, starved, burst, paying_back, fed},
       1.0},
      {"a stall's start and one dropping period after the catch-up are no two in a row",
       {fed, {6, 3, 0.5}, starved, burst, paying_back, dropping, fed},
       1.0},
      {"dropping on after the catch-up: the rate, a step down",
       {fed, starved, burst, paying_back, dropping, dropping},
       4.0 / 3},
      {"a camera fed well short every period is judged all the same",
       {{8, 4, 0.6}, {8, 4, 0.6}},
       4.0 / 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolutionAdapter adapter;
    for (const auto& p : c.periods) adapter.on_period(p.in, p.out, 300000, false, p.fed_share);
    EXPECT_DOUBLE_EQ(adapter.scale(), c.scale);
  }
}

TEST(ResolutionAdapterTest, ThePeriodAfterALayerResumesIsNotJudged) {
  // Regression: a layer paused under a limit resumed with a key frame, whose cost dropped
  // frames for a moment, and its picture stepped down for good.
  ResolutionAdapter adapter;
  adapter.hold();
  EXPECT_FALSE(adapter.on_period(30, 5, 680000));
  EXPECT_EQ(adapter.scale(), 1.0);
  EXPECT_TRUE(adapter.on_period(30, 5, 680000));
}

}  // namespace
}  // namespace ploxa::webrtc
