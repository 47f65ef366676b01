// The rate loop from feedback to encoder targets on a simulated link: a microphone and a camera
// of three layers (90, 200 and 680 kbit/s) whose encoders send what they are told (or, for a
// still picture, a tenth of it), through a bottleneck with a 100 ms drop-tail queue, reported
// every 100 ms; the estimator reads the reports, and every 200 ms the allocator and the policies
// turn the estimate into each layer's encoder target, as the peer connection does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "bandwidth_estimator.h"
#include "bitrate_allocator.h"
#include "send_rate_policy.h"

namespace ploxa::webrtc {
namespace {

constexpr std::size_t kPacketBytes = 1200;
constexpr double kAudioBps = 64000;
constexpr std::array<std::uint32_t, 3> kCaps = {90000, 200000, 680000};

struct Phase {
  double until_s;
  double capacity_bps;  // 0: no bottleneck
};

struct Layer {
  unsigned target = 0;  // what the encoder was told
  bool suspended = false;
  int key_frames = 0;  // asked for on coming back
  int retargets = 0;
};

class RateLoop {
 public:
  RateLoop(std::vector<Phase> phases, double fill) : phases_(std::move(phases)), fill_(fill) {
    for (std::size_t i = 0; i < kCaps.size(); ++i) layers_[i].target = kCaps[i];
  }

  // Runs until `until_s` (seconds from the start).
  void run(double until_s) {
    const auto end_us = static_cast<std::int64_t>(until_s * 1e6);
    for (; now_us_ < end_us; now_us_ += 1000) {
      send_for_a_millisecond();
      if (now_us_ % 100'000 == 0) report();
      if (now_us_ % 200'000 == 0) allocate();
    }
  }

  // What was offered to the link over the last `seconds` (bits per second).
  double offered_bps(double seconds) const {
    double bits = 0;
    for (const auto& [at, bytes] : offered_)
      if (at >= now_us_ - static_cast<std::int64_t>(seconds * 1e6)) bits += 8.0 * bytes;
    return bits / seconds;
  }

  const std::array<Layer, 3>& layers() const { return layers_; }
  std::optional<double> estimate() const { return estimator_.estimate_bps(); }

 private:
  const Phase& phase_at(std::int64_t us) const {
    for (const Phase& p : phases_)
      if (static_cast<double>(us) / 1e6 < p.until_s) return p;
    return phases_.back();
  }

  void send_for_a_millisecond() {
    double bps = kAudioBps;
    for (const Layer& l : layers_)
      if (!l.suspended) bps += fill_ * l.target;
    credit_bits_ += bps / 1000;
    for (; credit_bits_ >= kPacketBytes * 8; credit_bits_ -= kPacketBytes * 8) {
      PacketFeedback p{now_us_, std::nullopt, kPacketBytes};
      sent_bits_ += kPacketBytes * 8;
      offered_.emplace_back(now_us_, kPacketBytes);
      std::int64_t arrival = now_us_ + 20'000;
      const Phase& phase = phase_at(now_us_);
      if (phase.capacity_bps > 0) {
        const auto serialise =
            static_cast<std::int64_t>(kPacketBytes * 8 * 1e6 / phase.capacity_bps);
        const std::int64_t start = std::max(link_free_us_, now_us_);
        if (start - now_us_ <= 100'000) {
          link_free_us_ = start + serialise;
          arrival = link_free_us_ + 20'000;
        } else {
          arrival = -1;
        }
      }
      if (arrival >= 0) p.arrival_time_us = arrival;
      pending_.push_back({p, arrival >= 0 ? arrival : now_us_ + 150'000});
    }
    while (!offered_.empty() && offered_.front().first < now_us_ - 10'000'000) offered_.pop_front();
  }

  void report() {
    std::vector<PacketFeedback> report;
    std::deque<InFlight> kept;
    for (const InFlight& f : pending_) {
      // In sequence order: a packet still on its way holds back those sent after it.
      if (f.known_at_us > now_us_ || !kept.empty()) {
        kept.push_back(f);
        continue;
      }
      report.push_back(f.feedback);
    }
    pending_ = std::move(kept);
    if (!report.empty()) estimator_.on_feedback(now_us_ + 20'000, report);
  }

  void allocate() {
    const double sent = std::exchange(sent_bits_, 0);
    const auto estimate = estimator_.estimate_bps();
    if (!estimate) return;
    SenderDemand camera;
    for (const auto cap : kCaps) camera.layers.push_back({cap, true});
    auto allocation =
        allocator_.allocate(SendRatePolicy::video_budget_bps(*estimate, kAudioBps), {camera})[0];
    double targets = 0;
    for (const Layer& l : layers_)
      if (!l.suspended) targets += l.target;
    // What the camera sent over the period, less the microphone's share.
    const double video_bits = std::max(0.0, sent - 0.2 * kAudioBps);
    if (!usage_.using_its_rates(0.2, video_bits, targets))
      allocation.assign(kCaps.size(), UINT32_MAX);
    for (std::size_t i = 0; i < kCaps.size(); ++i) {
      Layer& l = layers_[i];
      const auto step = SendRatePolicy::layer_step(l.suspended, allocation[i], true);
      l.suspended = step.suspended;
      if (step.suspended) continue;
      if (step.key_frame) ++l.key_frames;
      const unsigned rate = std::min(kCaps[i], allocation[i]);
      if (SendRatePolicy::retarget(l.target, rate, rate == kCaps[i], step.force_rate)) {
        l.target = rate;
        ++l.retargets;
      }
    }
  }

  struct InFlight {
    PacketFeedback feedback;
    std::int64_t known_at_us;
  };

  std::vector<Phase> phases_;
  double fill_;
  std::int64_t now_us_ = 0;
  double credit_bits_ = 0;
  double sent_bits_ = 0;
  std::int64_t link_free_us_ = 0;
  std::deque<InFlight> pending_;
  std::deque<std::pair<std::int64_t, std::size_t>> offered_;
  BandwidthEstimator estimator_;
  BitrateAllocator allocator_;
  SendRatePolicy::Usage usage_;
  std::array<Layer, 3> layers_;
};

TEST(SendRateLoopTest, TheEncoderTargetsFollowTheLink) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double fill;  // what the encoders send of their targets
    double at_s;
    std::array<bool, 3> running;  // each layer not paused at the end
    std::array<bool, 3> at_cap;   // each running layer's target at its cap
    double most_offered_bps;      // over the last 5 s; 0: no bound
  };
  const std::vector<Case> cases = {
      {"an unlimited link: every layer at its cap",
       {{1e9, 0}},
       1.0,
       10,
       {true, true, true},
       {true, true, true},
       0},
      {"a 500 kbit/s link: the top layer held under its cap or paused, what is sent fits",
       {{1e9, 500000}},
       1.0,
       20,
       {true, true, false},
       {true, true, false},
       500000},
      {"a still picture on a link it barely uses keeps its caps",
       {{1e9, 150000}},
       0.1,
       20,
       {true, true, true},
       {true, true, true},
       0},
      {"a limit lifted: the paused top layer comes back at its cap",
       {{10, 300000}, {1e9, 0}},
       1.0,
       40,
       {true, true, true},
       {true, true, true},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLoop loop(c.phases, c.fill);
    loop.run(c.at_s);
    ASSERT_TRUE(loop.estimate().has_value());
    for (std::size_t i = 0; i < kCaps.size(); ++i) {
      const Layer& l = loop.layers()[i];
      EXPECT_EQ(!l.suspended, c.running[i]) << "layer " << i << ", estimate " << *loop.estimate();
      if (!l.suspended) {
        EXPECT_EQ(l.target == kCaps[i], c.at_cap[i])
            << "layer " << i << " at " << l.target << ", estimate " << *loop.estimate();
      }
    }
    if (c.most_offered_bps > 0) {
      EXPECT_LE(loop.offered_bps(5), c.most_offered_bps);
    }
  }
}

TEST(SendRateLoopTest, APausedLayerComesBackWithAKeyFrame) {
  RateLoop loop({{10, 300000}, {1e9, 0}}, 1.0);
  loop.run(10);
  EXPECT_TRUE(loop.layers()[2].suspended);
  EXPECT_EQ(loop.layers()[2].key_frames, 0);
  loop.run(40);
  EXPECT_FALSE(loop.layers()[2].suspended);
  // Once for each time it came back, and it came back once.
  EXPECT_EQ(loop.layers()[2].key_frames, 1);
  EXPECT_EQ(loop.layers()[0].key_frames, 0);
}

TEST(SendRateLoopTest, AnEstimateThatWandersDoesNotRetargetEveryPeriod) {
  // 1 Mbit/s: the top layer runs under its cap, on an estimate that moves every report.
  RateLoop loop({{1e9, 1000000}}, 1.0);
  loop.run(10);
  const int before = loop.layers()[2].retargets;
  loop.run(30);
  // 100 allocations in the 20 s, each with a new rate (told every one, 99 times): the top
  // layer's encoder is told one far less often (41 times).
  EXPECT_LT(loop.layers()[2].retargets - before, 60);
}

}  // namespace
}  // namespace ploxa::webrtc
