// When the uplink is probed and how a cluster's padding is paced.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "bandwidth_prober.h"

namespace ploxa::webrtc {
namespace {

// Calls at every packet, 1 ms apart, from `from_us` to `to_us`; answers the clusters begun
// and the padding bytes sent.
struct ProbeRun {
  int clusters = 0;
  double target_bps = 0;
  std::size_t bytes = 0;
  std::int64_t first_padding_us = -1;
  std::int64_t last_padding_us = -1;
};

ProbeRun run(BandwidthProber& prober, std::int64_t from_us, std::int64_t to_us, double estimate,
             bool application_limited = false) {
  ProbeRun r;
  for (std::int64_t t = from_us; t < to_us; t += 1'000) {
    const PaddingDue due = prober.on_packet(t, estimate, false, application_limited);
    if (due.started) {
      ++r.clusters;
      r.target_bps = due.started->target_bps;
    }
    for (const std::size_t size : due.sizes) {
      EXPECT_LE(size, BandwidthProber::kMaxPadding);
      r.bytes += size;
      if (r.first_padding_us < 0) r.first_padding_us = t;
      r.last_padding_us = t;
    }
  }
  return r;
}

TEST(BandwidthProberTest, ProbesOnlyWhileTheSendersWantMoreThanTheEstimate) {
  BandwidthProber prober;
  prober.set_demand(1'000'000, true);
  EXPECT_EQ(run(prober, 0, 5'000'000, 1'200'000).clusters, 0);
  EXPECT_EQ(prober.on_packet(5'000'000, std::nullopt).sizes.size(), 0U);
  prober.set_demand(2'000'000, true);
  const ProbeRun r = run(prober, 5'000'000, 5'100'000, 300'000);
  ASSERT_EQ(r.clusters, 1);
  EXPECT_EQ(r.target_bps, 600'000);
  // 600 kbit/s over 30 ms, spread over it.
  EXPECT_NEAR(static_cast<double>(r.bytes), 600'000 * 0.03 / 8, 300);
  EXPECT_GE(r.last_padding_us - r.first_padding_us, 20'000);
  EXPECT_LE(r.last_padding_us - r.first_padding_us, BandwidthProber::kClusterUs);
  // Near the demand the target is bounded by it.
  BandwidthProber near;
  near.set_demand(1'000'000, true);
  EXPECT_EQ(run(near, 0, 10'000, 900'000).target_bps, 1'500'000);
}

TEST(BandwidthProberTest, LayersThatFillTheEstimateAreProbedForOnlyOnceCongestionIsOver) {
  BandwidthProber prober;
  prober.set_demand(2'000'000, /*layer_paused=*/false);
  for (std::int64_t t = 0; t < 5'000'000; t += 1'000)
    EXPECT_EQ(prober.on_packet(t, 300'000, /*congested_lately=*/true).started, std::nullopt);
  EXPECT_TRUE(prober.on_packet(5'000'000, 300'000, false).started.has_value());
  // A paused layer is probed for even while congestion holds the estimate down.
  BandwidthProber paused;
  paused.set_demand(2'000'000, /*layer_paused=*/true);
  EXPECT_TRUE(paused.on_packet(0, 300'000, true).started.has_value());
}

TEST(BandwidthProberTest, FollowsARaiseSoonAndWaitsLongerAfterAFalseOne) {
  BandwidthProber prober;
  prober.set_demand(2'000'000, true);
  ASSERT_EQ(run(prober, 0, 50'000, 300'000).clusters, 1);
  // Nothing learnt: the next waits its interval.
  EXPECT_EQ(run(prober, 50'000, 1'500'000, 300'000).clusters, 0);
  EXPECT_EQ(run(prober, 1'500'000, 1'600'000, 300'000).clusters, 1);
  // Raised: the next follows soon.
  EXPECT_EQ(run(prober, 1'600'000, 2'000'000, 450'000).clusters, 1);
  // That raise fell back: probing waits twice the interval, then as long again at most.
  EXPECT_EQ(run(prober, 2'000'000, 2'100'000, 300'000).clusters, 0);
  const ProbeRun after = run(prober, 2'100'000, 6'000'000, 300'000);
  EXPECT_EQ(after.clusters, 1);
  EXPECT_GE(after.first_padding_us, 1'600'000 + 2 * BandwidthProber::kIntervalUs);
}

// A raised estimate that one cut took back while the senders used well under it (an overuse
// read on 250 kbit/s sent under a 712 kbit/s estimate, after a lifted limit) was taken for a
// shaper's burst, and probing waited twice its interval.
TEST(BandwidthProberTest, OnlyAFallToWhatTheSendersUseTellsAFalseRaise) {
  for (const bool application_limited : {true, false}) {
    SCOPED_TRACE(application_limited);
    BandwidthProber prober;
    prober.set_demand(4'000'000, true);
    ASSERT_EQ(run(prober, 0, 50'000, 300'000).clusters, 1);
    ASSERT_EQ(run(prober, 50'000, 400'000, 450'000).clusters, 1);  // raised: followed soon
    // Cut back under four fifths of the raise.
    const std::int64_t wait = application_limited ? BandwidthProber::kIntervalUs
                                                  : 2 * BandwidthProber::kIntervalUs;
    const ProbeRun after = run(prober, 400'000, 5'000'000, 340'000, application_limited);
    EXPECT_GE(after.first_padding_us, 350'000 + wait);
    EXPECT_LE(after.first_padding_us, 450'000 + wait);
  }
}

// A cluster's padding leaves beside the media's packets, at 75 to 95 % of its target; taken in
// full, one at 77 % raised the estimate by 15 %, and the climb after a lifted limit stalled for
// the interval.
TEST(BandwidthProberTest, FollowsAClusterTheLinkTookSoon) {
  struct Case {
    double raised;  // the estimate after the cluster, to the one before
    bool soon;
  };
  for (const Case c : {Case{1.5, true}, Case{1.15, true}, Case{1.03, false}}) {
    SCOPED_TRACE(c.raised);
    BandwidthProber prober;
    prober.set_demand(4'000'000, true);
    ASSERT_EQ(run(prober, 0, 50'000, 300'000).clusters, 1);
    EXPECT_EQ(run(prober, 50'000, 500'000, 300'000 * c.raised).clusters, c.soon ? 1 : 0);
  }
}

// What the padding sent over the last second, which the encoders' share leaves to it: behind a
// 300 kbit/s uplink with the top layer paused, 5 to 18 kbit/s of padding went out on top of
// media that already filled the estimate.
TEST(BandwidthProberTest, CountsThePaddingOfTheLastSecond) {
  struct Case {
    const char* name;
    std::int64_t now_us;
    double bps;
  };
  for (const Case c : {Case{"none sent yet", 0, 0}, Case{"all within the second", 900'000, 24'000},
                       Case{"the first gone", 1'000'000, 16'000},
                       Case{"all gone", 1'500'001, 0}}) {
    SCOPED_TRACE(c.name);
    BandwidthProber prober;
    if (c.now_us > 0) {
      for (const std::int64_t at : {0, 500'000, 500'000}) prober.on_padding_sent(at, 1000);
    }
    EXPECT_DOUBLE_EQ(prober.padding_bps(c.now_us), c.bps);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
