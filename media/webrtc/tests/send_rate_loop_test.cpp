// The rate loop from feedback to encoder targets on a simulated link: a microphone (64 kbit/s in
// 20 ms packets) and a camera of three layers (90, 200 and 680 kbit/s) whose encoders make a frame
// of a thirtieth of their targets every 33 ms, and a key frame five times as large every few
// seconds and on coming back (or, for a still picture or an encoder short of CPU, no more than a
// given rate in all). The video's packets go through the pacer, everything through a bottleneck
// with a 100 ms drop-tail queue, reported every 100 ms; the estimator reads the reports, and
// every 200 ms the allocator and the policies turn the estimate into each layer's encoder
// target, as the peer connection does. Beyond the bottleneck a share of the packets may be lost
// at random. A lost video packet is asked for again at each report until it arrives or the
// receiver has waited 400 ms for it; its retransmissions go at once if the budget lets them, and
// the encoders get what the estimate leaves over them. Where probing is on, padding clusters go
// out beside the packets as the prober asks, told what the layers' caps need; a camera may
// send one layer whose cap the service lowered and left so (the adaptive layers' single layer),
// or lower layers that make only part of their targets (H.264's, at 15 frames a second). Each
// layer's output, smoothed, goes to the allocator as what it sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "bandwidth_estimator.h"
#include "bandwidth_prober.h"
#include "bitrate_allocator.h"
#include "retransmission_budget.h"
#include "send_pacer.h"
#include "send_rate_policy.h"

namespace ploxa::webrtc {
namespace {

constexpr std::size_t kPacketBytes = 1200;
constexpr std::size_t kAudioPacketBytes = 160;
constexpr double kAudioBps = 64000;
constexpr std::array<std::uint32_t, 3> kCaps = {90000, 200000, 680000};
// The camera's 640x480 at 30 frames a second, each layer below halving the size.
const std::array<std::uint32_t, 3> kCodable = {BitrateAllocator::codable_bps(160, 120, 30),
                                               BitrateAllocator::codable_bps(320, 240, 30),
                                               BitrateAllocator::codable_bps(640, 480, 30)};
constexpr std::int64_t kFrameUs = 33'333;
constexpr double kKeyFrameSize = 5;
constexpr std::int64_t kRepairWaitUs = 400'000;

struct Phase {
  double until_s;
  double capacity_bps;   // 0: no bottleneck
  double loss = 0;       // dropped at random beyond the bottleneck
  bool stalled = false;  // the path holds what is sent and lets it all go at the phase's end
  // Every `bump_every_s` a queue elsewhere on the path (cross traffic) adds up to `bump_ms`
  // of delay, building over 150 ms and draining over as long.
  double bump_every_s = 0;
  double bump_ms = 0;
};

struct Layer {
  unsigned target = 0;  // what the encoder was told
  bool suspended = false;
  bool key_due = true;
  int key_frames = 0;  // asked for on coming back
  int retargets = 0;
  int pauses = 0;
  double made_bytes = 0;  // since the last allocation
  double sent_bps = 0;    // smoothed; 0: not measured
};

class RateLoop {
 public:
  // `most_bps`: what the encoders make at most in all (0: what they are told).
  RateLoop(std::vector<Phase> phases, double most_bps = 0, double key_frame_every_s = 3)
      : phases_(std::move(phases)),
        most_bps_(most_bps),
        key_frame_every_us_(static_cast<std::int64_t>(key_frame_every_s * 1e6)) {
    for (std::size_t i = 0; i < kCaps.size(); ++i) layers_[i].target = kCaps[i];
  }

  // The camera sends one layer of `cap`.
  RateLoop& one_layer(std::uint32_t cap) {
    caps_ = {cap};
    codable_ = {kCodable.back()};
    layers_.assign(1, Layer{cap});
    return *this;
  }
  // The layers below the top make `share` of their targets.
  RateLoop& lower_layers_make(double share) {
    lower_share_ = share;
    return *this;
  }
  RateLoop& probing() {
    probing_ = true;
    return *this;
  }

  // Runs until `until_s` (seconds from the start).
  void run(double until_s) {
    const auto end_us = static_cast<std::int64_t>(until_s * 1e6);
    for (; now_us_ < end_us; now_us_ += 1000) {
      if (now_us_ % 20'000 == 0) send(kAudioPacketBytes);
      if (now_us_ >= next_frame_us_) {
        encode_frame();
        next_frame_us_ += kFrameUs;
      }
      send_paced();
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

  const std::vector<Layer>& layers() const { return layers_; }
  // Video packets sent, and those of them that never arrived, repaired or not.
  int video_packets() const { return static_cast<int>(originals_.size()); }
  int lost_for_good() const { return given_up_; }
  std::optional<double> estimate() const { return estimator_.estimate_bps(); }
  std::size_t padding_bytes() const { return padding_bytes_; }
  int clusters() const { return clusters_; }

 private:
  const Phase& phase_at(std::int64_t us) const {
    for (const Phase& p : phases_)
      if (static_cast<double>(us) / 1e6 < p.until_s) return p;
    return phases_.back();
  }

  void encode_frame() {
    double targets = 0;
    for (const Layer& l : layers_)
      if (!l.suspended) targets += l.target;
    const double made = most_bps_ > 0 && targets > most_bps_ ? most_bps_ / targets : 1.0;
    const bool periodic_key = now_us_ - last_key_frame_us_ >= key_frame_every_us_;
    if (periodic_key) last_key_frame_us_ = now_us_;
    for (Layer& l : layers_) {
      if (l.suspended) continue;
      const double share = &l != &layers_.back() ? lower_share_ : 1.0;
      double bytes = made * share * l.target * kFrameUs / 8e6;
      if (periodic_key || std::exchange(l.key_due, false)) bytes *= kKeyFrameSize;
      l.made_bytes += bytes;
      for (; bytes > 0; bytes -= kPacketBytes)
        paced_.push_back(static_cast<std::size_t>(std::min<double>(bytes, kPacketBytes)));
    }
  }

  // As the sender's branch does: the packet at the head waits for its turn, then the next.
  void send_paced() {
    while (!paced_.empty()) {
      if (!head_departure_us_)
        head_departure_us_ =
            pacer_.departure_us(now_us_, paced_.front(), estimator_.estimate_bps());
      if (*head_departure_us_ > now_us_) return;
      originals_.push_back({paced_.front(), now_us_});
      send(paced_.front(), static_cast<int>(originals_.size()) - 1);
      paced_.pop_front();
      head_departure_us_.reset();
    }
  }

  void send(std::size_t bytes, int original = -1, int cluster = -1) {
    transmit(bytes, original, cluster);
    if (!probing_ || cluster >= 0) return;
    const PaddingDue due = prober_.on_packet(now_us_, estimator_);
    if (due.started) {
      ++clusters_;
      estimator_.on_probe_sent(due.started->id, due.started->target_bps, due.started->packets);
    }
    // The padding's RTP header and extension, UDP, IP and SRTP's bytes.
    for (const std::size_t size : due.sizes) {
      transmit(size + 60, -1, due.cluster);
      prober_.on_padding_sent(now_us_, size + 60);
      padding_bytes_ += size + 60;
    }
  }

  void transmit(std::size_t bytes, int original, int cluster) {
    PacketFeedback p{now_us_, std::nullopt, bytes, cluster};
    offered_.emplace_back(now_us_, bytes);
    std::int64_t arrival = now_us_ + 20'000;
    const Phase& phase = phase_at(now_us_);
    if (phase.capacity_bps > 0) {
      const auto serialise =
          static_cast<std::int64_t>(static_cast<double>(bytes) * 8e6 / phase.capacity_bps);
      const std::int64_t start = std::max(link_free_us_, now_us_);
      if (start - now_us_ <= 100'000) {
        link_free_us_ = start + serialise;
        arrival = link_free_us_ + 20'000;
      } else {
        arrival = -1;
      }
    }
    if (phase.stalled) arrival = static_cast<std::int64_t>(phase.until_s * 1e6) + 20'000;
    if (arrival >= 0 && phase.bump_every_s > 0) arrival += bump_us(phase, arrival);
    if (arrival >= 0 && uniform_(random_) >= phase.loss) p.arrival_time_us = arrival;
    pending_.push_back({p, arrival >= 0 ? arrival : now_us_ + 150'000, original});
    while (!offered_.empty() && offered_.front().first < now_us_ - 30'000'000) offered_.pop_front();
  }

  static std::int64_t bump_us(const Phase& phase, std::int64_t at_us) {
    constexpr double kRiseS = 0.15;
    const double into = std::fmod(static_cast<double>(at_us) / 1e6, phase.bump_every_s);
    const double up = into < kRiseS ? into / kRiseS : into < 2 * kRiseS ? 2 - into / kRiseS : 0;
    return static_cast<std::int64_t>(up * phase.bump_ms * 1000);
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
      if (f.original < 0) continue;
      Original& o = originals_[static_cast<std::size_t>(f.original)];
      o.in_flight = false;
      if (f.feedback.arrival_time_us) {
        o.arrived = true;
      } else if (!o.asked) {
        o.asked = true;
        asked_.push_back(f.original);
      }
    }
    pending_ = std::move(kept);
    if (report.empty()) return;
    estimator_.on_feedback(now_us_ + 20'000, report);
    repairs_.on_feedback(now_us_ + 20'000, report,
                         estimator_.usage() == BandwidthUsage::kOverusing);
    repair();
  }

  // The receiver asks again for what it still misses and still waits for.
  void repair() {
    std::deque<int> still;
    for (const int i : asked_) {
      Original& o = originals_[static_cast<std::size_t>(i)];
      if (o.arrived) continue;
      if (now_us_ - o.sent_us > kRepairWaitUs) {
        ++given_up_;
        continue;
      }
      still.push_back(i);
      if (o.in_flight || !repairs_.admit(now_us_, o.bytes, estimator_.estimate_bps())) continue;
      o.in_flight = true;
      pacer_.departure_us(now_us_, o.bytes, estimator_.estimate_bps());
      send(o.bytes, i);
    }
    asked_ = std::move(still);
  }

  void allocate() {
    const auto estimate = estimator_.estimate_bps();
    if (!estimate) return;
    SenderDemand camera;
    for (std::size_t i = 0; i < caps_.size(); ++i) {
      Layer& l = layers_[i];
      const double sent = 8 * std::exchange(l.made_bytes, 0.0) / 0.2;
      l.sent_bps = l.suspended      ? 0
                   : l.sent_bps > 0 ? l.sent_bps + 0.25 * (sent - l.sent_bps)
                                    : sent;
      camera.layers.push_back(
          {caps_[i], true, static_cast<std::uint32_t>(l.sent_bps), codable_[i]});
    }
    const auto allocations = allocator_.allocate(
        now_us_,
        SendRatePolicy::video_budget_bps(
            *estimate - SendRatePolicy::overhead_bps(*estimate, repairs_.rate_bps(now_us_),
                                                     repairs_.share(now_us_),
                                                     prober_.padding_bps(now_us_)),
            kAudioBps),
        {camera});
    const auto probe = SendRatePolicy::probe_demand(kAudioBps, {camera}, allocations);
    prober_.set_demand(probe.bps, probe.layer_paused);
    const auto& allocation = allocations[0];
    for (std::size_t i = 0; i < caps_.size(); ++i) {
      Layer& l = layers_[i];
      const auto step = SendRatePolicy::layer_step(l.suspended, allocation[i], true);
      if (step.suspended && !l.suspended) ++l.pauses;
      l.suspended = step.suspended;
      if (step.suspended) continue;
      if (step.key_frame) {
        ++l.key_frames;
        l.key_due = true;
      }
      const unsigned rate = std::min(caps_[i], allocation[i]);
      if (SendRatePolicy::retarget(l.target, rate, rate == caps_[i], step.force_rate)) {
        l.target = rate;
        ++l.retargets;
      }
    }
  }

  struct InFlight {
    PacketFeedback feedback;
    std::int64_t known_at_us;
    int original;  // the video packet it carries; -1: audio
  };
  struct Original {
    std::size_t bytes;
    std::int64_t sent_us;
    bool arrived = false;
    bool asked = false;  // reported lost at least once
    bool in_flight = false;
  };

  std::vector<Phase> phases_;
  double most_bps_;
  std::int64_t key_frame_every_us_;
  std::int64_t now_us_ = 0;
  std::int64_t next_frame_us_ = 0;
  std::int64_t last_key_frame_us_ = 0;
  std::int64_t link_free_us_ = 0;
  std::deque<std::size_t> paced_;
  std::vector<Original> originals_;  // the video packets sent
  std::deque<int> asked_;            // of `originals_`, reported lost and not yet given up
  int given_up_ = 0;
  RetransmissionBudget repairs_;
  std::optional<std::int64_t> head_departure_us_;
  std::deque<InFlight> pending_;
  std::deque<std::pair<std::int64_t, std::size_t>> offered_;
  BandwidthEstimator estimator_;
  BitrateAllocator allocator_;
  SendPacer pacer_;
  std::vector<std::uint32_t> caps_{kCaps.begin(), kCaps.end()};
  std::vector<std::uint32_t> codable_{kCodable.begin(), kCodable.end()};
  std::vector<Layer> layers_{kCaps.size()};
  bool probing_ = false;
  double lower_share_ = 1.0;
  BandwidthProber prober_;
  std::size_t padding_bytes_ = 0;
  int clusters_ = 0;
  std::mt19937 random_{7};
  std::uniform_real_distribution<double> uniform_{0, 1};
};

TEST(SendRateLoopTest, TheEncoderTargetsFollowTheLink) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double most_bps;  // what the encoders make at most; 0: what they are told
    double at_s;
    std::array<bool, 3> running;  // each layer not paused at the end
    std::array<bool, 3> at_cap;   // each running layer's target at its cap
    double most_offered_bps;      // over the last 5 s; 0: no bound
  };
  const std::vector<Case> cases = {
      {"an unlimited link: every layer at its cap",
       {{1e9, 0}},
       0,
       10,
       {true, true, true},
       {true, true, true},
       0},
      {"a 500 kbit/s link: the top layer held under its cap or paused, what is sent fits",
       {{1e9, 500000}},
       0,
       20,
       {true, true, true},
       {true, true, false},
       500000},
      {"a still picture on a link it barely uses keeps its caps",
       {{1e9, 400000}},
       60000,
       20,
       {true, true, true},
       {true, true, true},
       0},
      // Regression: a sender using little of its rates kept its caps to ride out such a fall;
      // the rule also fired for encoders short of CPU (below), and sent more than the link.
      {"a still picture through a short dip of its link: the caps back within 2 s",
       {{10, 0}, {10.3, 100000}, {1e9, 0}},
       60000,
       12.3,
       {true, true, true},
       {true, true, true},
       0},
      // Regression: the encoders sent under half of their targets, so the sender kept its caps
      // whatever the estimate said, and sent more than the link carried.
      {"encoders short of CPU on a 300 kbit/s link are held to the estimate",
       {{1e9, 300000}},
       400000,
       20,
       {true, true, false},
       {true, false, false},
       300000},
      {"a limit lifted: the paused top layer comes back at its cap",
       {{10, 300000}, {1e9, 0}},
       0,
       40,
       {true, true, true},
       {true, true, true},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLoop loop(c.phases, c.most_bps);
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
  RateLoop loop({{10, 300000}, {1e9, 0}});
  loop.run(10);
  EXPECT_TRUE(loop.layers()[2].suspended);
  EXPECT_EQ(loop.layers()[2].key_frames, 0);
  loop.run(40);
  EXPECT_FALSE(loop.layers()[2].suspended);
  // Once for each time it came back, and it came back once.
  EXPECT_EQ(loop.layers()[2].key_frames, 1);
  EXPECT_EQ(loop.layers()[0].key_frames, 0);
}

// Regression: when a narrow limit came, the repairs of its first losses (admitted at a quarter
// of the old estimate) and a probe's padding over the last second were kept off the new
// estimate whole: more than all of it, so every layer fell to its floor, the lowest one too,
// and every encoder dropped frames at once (the figures of a traced cut below). What they take
// counts only up to what they may take of the estimate as it stands; a moderate cut keeps it.
TEST(SendRateLoopTest, WhatRepairsAndPaddingTookCountsUpToWhatTheEstimateLetsThemTake) {
  struct Case {
    const char* name;
    double estimate, repairs, share, padding;
    double taken;
  };
  const double most = RetransmissionBudget::kShare + BandwidthProber::kMostPaddingShare;
  for (const Case c : {
           Case{"none", 300000, 0, 0.25, 0, 0},
           Case{"within the estimate", 300000, 60000, 0.25, 10000, 70000},
           Case{"a cut of a quarter", 300000, 100000, 0.25, 0, 100000},
           Case{"a cut to a quarter", 281800, 345800, 0.25, 0, most * 281800},
           Case{"a cut with a cluster", 277700, 471400, 0.25, 165600, most * 277700},
           Case{"lossy, half for repairs", 1000000, 500000, 0.5, 0, 500000},
           Case{"no estimate left", 0, 100000, 0.25, 1000, 0},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(SendRatePolicy::overhead_bps(c.estimate, c.repairs, c.share, c.padding), c.taken,
                1);
  }
  // The traced cut: the camera's lowest layer (90 kbit/s) is left most of its cap beside the
  // microphone, where it was left nothing.
  const double estimate = 281800;
  EXPECT_GE(SendRatePolicy::video_budget_bps(
                estimate - SendRatePolicy::overhead_bps(estimate, 345800, 0.25, 0), 72800),
            0.6 * kCaps[0]);
}

TEST(SendRateLoopTest, AnEstimateThatWandersDoesNotRetargetEveryPeriod) {
  // 1 Mbit/s: the top layer runs under its cap, on an estimate that moves every report.
  RateLoop loop({{1e9, 1000000}});
  loop.run(10);
  const int before = loop.layers()[2].retargets;
  loop.run(30);
  // 100 allocations in the 20 s, each with a new rate (told every one, 99 times): the top
  // layer's encoder is told one far less often (41 times).
  EXPECT_LT(loop.layers()[2].retargets - before, 60);
}

// An encoder that restarts with a key frame at each new target, told every 200 ms what an
// estimate swinging as it did under a fifth lost both ways on a busy machine allows: 20 to
// 45 % within 0.2 to 1.5 s. Each move beyond a fifth restarted it, a key frame nobody asked
// for (5 in the first 3 s below, 10 in all); with every lasting move of over 5 % taken, a
// rising estimate restarted it every 2 s.
TEST(SendRateLoopTest, ARestartingEncoderTakesTheMovesThatLast) {
  struct Step {
    double until_s;
    unsigned bps;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // the rate given, from the start (at 812 kbit/s) until each
    int most_restarts;        // the start's included
    unsigned told_at_end;
  };
  const std::vector<Case> cases = {
      {"a swinging estimate",
       {{0.4, 812000},
        {1.0, 450000},
        {1.6, 631000},
        {2.2, 455000},
        {2.6, 563000},
        {3.0, 366000},
        {3.4, 590000},
        {4.8, 380000},
        {5.2, 520000},
        {5.6, 400000},
        {6.0, 640000}},
       2,
       450000},
      {"a fall beyond a fifth goes at once", {{1.0, 800000}, {1.2, 500000}}, 2, 500000},
      {"a rise goes once it lasted, to the least of it",
       {{1.0, 400000}, {2.0, 640000}, {3.4, 600000}},
       2,
       600000},
      {"a rise that turns back goes nowhere",
       {{1.0, 400000}, {2.6, 600000}, {3.4, 380000}, {4.2, 500000}},
       1,
       400000},
      // A restart makes a key frame of 3 to 4 of those asked for: not worth a tenth more.
      {"a rise within a fifth goes nowhere, however long",
       {{1.0, 800000}, {6.0, 900000}},
       1,
       800000},
      {"a fall within a fifth goes nowhere", {{1.0, 800000}, {6.0, 700000}}, 1, 800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestartingEncoderTarget policy;
    unsigned told = 0;
    int restarts = 0;
    std::size_t i = 0;
    for (std::int64_t now_us = 0; i < c.steps.size(); now_us += 200'000) {
      while (i < c.steps.size() && static_cast<double>(now_us) / 1e6 >= c.steps[i].until_s) ++i;
      const unsigned given = c.steps[std::min(i, c.steps.size() - 1)].bps;
      if (i == c.steps.size()) break;
      if (const auto t = policy.on_target(now_us, told, given, false)) {
        ++restarts;
        told = *t;
      }
      // Never left above a rate it would overrun by more than a fifth.
      EXPECT_LE(told, given / (1 - RestartingEncoderTarget::kBand))
          << "at " << static_cast<double>(now_us) / 1e6 << " s";
    }
    EXPECT_LE(restarts, c.most_restarts);
    EXPECT_EQ(told, c.told_at_end);
  }
}

// Random loss is not congestion. With each second above 10 % loss the estimate fell to what had
// arrived, which the encoders then sent, less the loss again: at 20 % it fell from 4 Mbit/s to the
// lowest layer alone within seconds, and at 5 % each chance second above 10 % took a step down
// until the top layer paused. A paused layer goes silent while the SFU still forwards it.
TEST(SendRateLoopTest, RandomLossPausesNoLayer) {
  for (const double loss : {0.05, 0.2}) {
    SCOPED_TRACE(loss);
    RateLoop loop({{1e9, 0, loss}});
    loop.run(60);
    ASSERT_TRUE(loop.estimate().has_value());
    for (std::size_t i = 0; i < kCaps.size(); ++i) {
      const Layer& l = loop.layers()[i];
      EXPECT_EQ(l.pauses, 0) << "layer " << i << ", estimate " << *loop.estimate();
      EXPECT_GE(l.target, BitrateAllocator::kKeepShare * kCaps[i])
          << "layer " << i << ", estimate " << *loop.estimate();
    }
  }
}

// Lower layers that send half their caps held them all back from the top layer: at 20 % lost
// the estimate's one cut left the top layer under its keep line, and it was paused.
TEST(SendRateLoopTest, WhatLowerLayersLeaveUnsentGoesToTheTopLayer) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double most_bps;     // what the encoders make at most (the cut follows the first second)
    double lower_share;  // of their targets the lower layers make
    bool top_running;    // never paused
  };
  const std::vector<Case> cases = {
      {"20 % lost, the estimate cut to 730 kbit/s", {{1e9, 0, 0.2}}, 800000, 0.5, true},
      {"20 % lost, the estimate cut to 690 kbit/s", {{1e9, 0, 0.2}}, 750000, 0.5, true},
      {"20 % lost, the estimate cut to 650 kbit/s", {{1e9, 0, 0.2}}, 700000, 0.5, true},
      // The link cannot carry the top layer whatever the lower ones leave.
      {"a 300 kbit/s link", {{1e9, 300000}}, 0, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLoop loop(c.phases, c.most_bps);
    loop.lower_layers_make(c.lower_share).run(30);
    ASSERT_TRUE(loop.estimate().has_value());
    EXPECT_EQ(loop.layers()[2].pauses == 0, c.top_running) << "estimate " << *loop.estimate();
    if (c.phases.front().capacity_bps > 0) {
      EXPECT_LE(loop.offered_bps(5), c.phases.front().capacity_bps);
    }
  }
}

// At 20 % lost the estimate's one cut left the top layer some 150 to 250 kbit/s, under 40 % of
// its cap, and it was paused, though its picture still codes at that.
TEST(SendRateLoopTest, ATopLayerLeftWhatItsPictureCodesAtKeepsRunning) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double most_bps;   // what the encoders make at most (the cut follows the first second)
    bool top_running;  // never paused
  };
  const std::vector<Case> cases = {
      {"20 % lost, the estimate cut to 600 kbit/s", {{1e9, 0, 0.2}}, 640000, true},
      {"20 % lost, the estimate cut to 565 kbit/s", {{1e9, 0, 0.2}}, 600000, true},
      {"20 % lost, the estimate cut to 520 kbit/s", {{1e9, 0, 0.2}}, 530000, true},
      {"a 450 kbit/s link", {{1e9, 450000}}, 0, true},
      // What is left of these under the lower layers does not code the picture.
      {"a 400 kbit/s link", {{1e9, 400000}}, 0, false},
      {"a 300 kbit/s link", {{1e9, 300000}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLoop loop(c.phases, c.most_bps);
    loop.lower_layers_make(0.5).run(30);
    ASSERT_TRUE(loop.estimate().has_value());
    EXPECT_EQ(loop.layers()[2].pauses == 0, c.top_running) << "estimate " << *loop.estimate();
    if (c.phases.front().capacity_bps > 0) {
      EXPECT_LE(loop.offered_bps(5), c.phases.front().capacity_bps);
    }
  }
}

// Lost packets beyond a wide link are the path's, not the link's limit: their repairs need more
// than a quarter of the estimate (at 30 % loss the first resends, some lost again, take over a
// third of the media), and with a quarter 3.5 % of the video never arrived within the receiver's
// wait. Behind a narrow link, whose losses come from its full queue, repairs keep to a quarter.
TEST(SendRateLoopTest, RandomLossIsRepairedInTime) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double most_lost;  // of the video packets, for good
  };
  const std::vector<Case> cases = {
      {"30 % lost on a wide link", {{1e9, 0, 0.3}}, 0.01},
      {"35 % lost on a wide link", {{1e9, 0, 0.35}}, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLoop loop(c.phases);
    loop.run(30);
    EXPECT_LE(loop.lost_for_good(), c.most_lost * loop.video_packets());
    EXPECT_EQ(loop.layers()[2].pauses, 0);
  }
}
// The camera's one layer, its cap lowered by the service while the uplink was limited and left
// there: after the lifting only probing raises the estimate. Probing waits out a while after
// congestion, so as not to add to a full link; but once the estimate stands well above what the
// senders use, a loss seen on their little traffic does not say that they fill the link, and
// held probing back another 3 s (7.6 s to come back).
// While the estimate falls to a limit that came, the one layer uses well under it; probed
// then, the link's 100 ms queue filled with padding and the media's packets behind it were lost.
TEST(SendRateLoopTest, AComingLimitIsNotProbed) {
  RateLoop loop({{10, 0}, {1e9, 300000}});
  loop.one_layer(254000).probing();
  loop.run(10);
  const std::size_t before = loop.padding_bytes();
  loop.run(14);
  EXPECT_LT(*loop.estimate(), 400'000);
  EXPECT_EQ(loop.padding_bytes(), before);
}

TEST(SendRateLoopTest, TheEstimateComesBackSoonAfterALimitIsLifted) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double within_s;  // of the lifting, the estimate above 1.5 Mbit/s
  };
  const std::vector<Case> cases = {
      {"300 kbit/s lifted at 10 s", {{10, 300000}, {1e9, 0}}, 6},
      {"a lossy moment 3 s after the lifting",
       {{10, 300000}, {13, 0}, {13.3, 0, 0.3}, {1e9, 0}},
       6},
      // A loaded machine's loopback to the SFU stalled now and then and let everything go at
      // once; each stall read as overuse and held probing back 3 s.
      {"stalls of the path after the lifting",
       {{10, 300000}, {11, 0}, {11.32, 0, 0, true}, {12, 0}, {12.12, 0, 0, true}, {1e9, 0}},
       6},
      // Regression: an overuse read at least every 3 s after the lifting (a queue elsewhere on
      // the path, or jitter taken for one) cut the estimate each time and kept probing back for
      // good: it stayed between 300 and 400 kbit/s.
      {"a 20 ms queue every 2 s after the lifting", {{10, 300000}, {1e9, 0, 0, false, 2, 20}}, 10},
      {"a 30 ms queue every 2.5 s after the lifting",
       {{10, 300000}, {1e9, 0, 0, false, 2.5, 30}},
       10},
      {"a 30 ms queue every 2.9 s after the lifting",
       {{10, 300000}, {1e9, 0, 0, false, 2.9, 30}},
       10},
      {"3 % lost and a 20 ms queue every 2.5 s after the lifting",
       {{10, 300000}, {1e9, 0, 0.03, false, 2.5, 20}},
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateLoop loop(c.phases);
    loop.one_layer(254000).probing();
    loop.run(10);
    ASSERT_LT(*loop.estimate(), 400'000);
    double back_s = -1;
    for (int step = 1; step <= 150 && back_s < 0; ++step) {
      loop.run(10 + step * 0.1);
      if (*loop.estimate() >= 1'500'000) back_s = step * 0.1;
    }
    EXPECT_GT(back_s, 0);
    EXPECT_LE(back_s, c.within_s);
  }
}

// A limit that lasts, the estimate cut every few seconds by the queue the one layer keeps full:
// the link is probed now and then, every 3 s at most on average (with no regard to congestion,
// every 1.5 s), and the clusters at twice the estimate lose no more for good than the limit
// does unprobed (1.1 % of the video over 30 s).
TEST(SendRateLoopTest, ALastingLimitIsProbedNowAndThenOnly) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
  };
  const std::vector<Case> cases = {
      {"300 kbit/s", {{1e9, 300000}}},
      {"300 kbit/s and a 30 ms queue every 2.5 s", {{1e9, 300000, 0, false, 2.5, 30}}},
      {"300 kbit/s and 3 % lost", {{1e9, 300000, 0.03}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateLoop loop(c.phases);
    loop.one_layer(254000).probing();
    loop.run(10);
    const int clusters = loop.clusters();
    const int lost = loop.lost_for_good();
    const int sent = loop.video_packets();
    loop.run(40);
    EXPECT_LE(loop.clusters() - clusters, 30'000'000 / BandwidthProber::kMaxIntervalUs);
    EXPECT_LE(loop.lost_for_good() - lost, 0.015 * (loop.video_packets() - sent));
    EXPECT_LT(*loop.estimate(), 400'000);
  }
}

}  // namespace
}  // namespace ploxa::webrtc
