// The gain on a layer's encoder target, against simulated encoders.
#include "encoder_rate_corrector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace ploxa::webrtc {
namespace {

constexpr double kPeriod = 0.4;
constexpr double kRate = 300000;

// What a simulated encoder sends in a period (RTP bits per second) for the target it was
// given, and whether its rate holds it.
struct Encoder {
  std::function<double(double target_bps)> sent_bps;
  bool held = true;
};

// The layer's RTP rate over the last 5 of `seconds` with the corrector in the loop.
double run(EncoderRateCorrector& corrector, const Encoder& encoder, double seconds) {
  double bits = 0;
  double counted = 0;
  for (double t = 0; t < seconds; t += kPeriod) {
    const double sent = encoder.sent_bps(kRate * corrector.gain());
    if (t >= seconds - 5) {
      bits += sent * kPeriod;
      counted += kPeriod;
    }
    corrector.on_period({kPeriod, sent * kPeriod / 8, kRate, encoder.held});
  }
  return bits / counted;
}

TEST(EncoderRateCorrectorTest, BringsTheLayerWithinTenPercentOfItsRate) {
  struct Case {
    const char* name;
    Encoder encoder;
  };
  // Headers of some 6 kbit/s on top of what each encoder codes.
  const std::vector<Case> cases = {
      {"an encoder at its target", {[](double t) { return t + 6000; }}},
      // x264 and x265 at their worst quantizer on a noisy picture.
      {"an encoder a fifth under its target", {[](double t) { return 0.8 * t + 6000; }}},
      {"an encoder that skips more than it needs", {[](double t) { return 0.7 * t + 6000; }}},
      {"an encoder over its target", {[](double t) { return 1.2 * t + 6000; }}},
      {"an encoder at a quarter of its target, held (the gain stops at its most)",
       {[](double t) { return 0.25 * t; }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRateCorrector corrector;
    const double sent = run(corrector, c.encoder, 30);
    if (corrector.gain() < EncoderRateCorrector::kMaxGain) {
      EXPECT_GE(sent, 0.9 * kRate);
      EXPECT_LE(sent, kRate);
    } else {
      EXPECT_LT(sent, 0.9 * kRate);
    }
  }
}

TEST(EncoderRateCorrectorTest, AnEncoderThatNeedsLessIsNotGivenMore) {
  // A plain picture: the encoder sends a tenth of its rate however much it is given. A gain
  // raised then would overrun the cap once the picture turned hard.
  EncoderRateCorrector corrector;
  (void)run(corrector, {[](double) { return 30000.0; }, false}, 20);
  EXPECT_EQ(corrector.gain(), 1.0);
  // The picture turns hard: the encoder spends its target and the headers.
  const double sent = run(corrector, {[](double t) { return t + 6000; }}, 10);
  EXPECT_LE(sent, kRate);
}

TEST(EncoderRateCorrectorTest, AKeyFrameIsNotTakenForTheEncodersRate) {
  // Each key frame costs a second's rate in one period; the periods between are at the rate.
  EncoderRateCorrector corrector;
  for (int i = 0; i < 100; ++i) {
    const bool key = i % 10 == 0;
    corrector.on_period({kPeriod, (key ? kRate : EncoderRateCorrector::kAim * kRate * kPeriod) / 8, kRate, true, key});
  }
  EXPECT_EQ(corrector.gain(), 1.0);
}

TEST(EncoderRateCorrectorTest, AnEncodersStartIsNotTakenForItsRate) {
  // Regression: x264 at 1 Mbit/s sent its first key frame's packets in the period after it and
  // spent its full buffer over the next second (2.0, 2.9 and 1.9 times its rate); the gain,
  // cut to 0.77 for it, held the layer at 84 % of its cap 2 to 7 s in.
  EncoderRateCorrector corrector;
  corrector.set_full_buffer_start();
  corrector.on_period({kPeriod, 0, kRate, true, true});
  for (const double times : {2.0, 2.9, 1.9}) {
    corrector.on_period({kPeriod, times * kRate * kPeriod / 8, kRate, true});
  }
  for (int i = 0; i < 25; ++i) {
    corrector.on_period({kPeriod, EncoderRateCorrector::kAim * kRate * kPeriod / 8, kRate, true});
  }
  EXPECT_EQ(corrector.gain(), 1.0);
}

TEST(EncoderRateCorrectorTest, ANewSizeStartsTheGainOver) {
  // Regression: a gain of ~0.8 learned at the old size was kept and raised by small steps from
  // 2.4 s after the change, the target still climbing seconds later.
  struct Case {
    const char* name;
    double max_gain;
  };
  const std::vector<Case> cases = {
      {"any encoder", EncoderRateCorrector::kMaxGain},
      {"x265, whose gain stops at 1", EncoderRateCorrector::kH265MaxGain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRateCorrector corrector;
    corrector.set_max_gain(c.max_gain);
    (void)run(corrector, {[](double t) { return 1.25 * t + 6000; }}, 20);
    ASSERT_LT(corrector.gain(), 0.85);
    corrector.new_size();
    EXPECT_EQ(corrector.gain(), 1.0);
    // A key frame's restart leaves the gain as it is.
    (void)run(corrector, {[](double t) { return 1.25 * t + 6000; }}, 20);
    const double learned = corrector.gain();
    corrector.restart();
    EXPECT_EQ(corrector.gain(), learned);
  }
}

TEST(EncoderRateCorrectorTest, AStallAndItsCatchUpAreNotJudged) {
  // Regression: a stalled process fed the encoder 0-2 frames in 0.4 s, then a burst; the
  // periods passed for an encoder held by its rate and raised the gain from 0.96 to 1.34.
  struct Case {
    const char* name;
    double stalled_frames;  // in the stalled period, of 12 at 30 a second
    double stalled_share;   // of the rate sent then
    double burst_share;     // and in the period after
    bool judged;            // the stall and its burst count
  };
  const std::vector<Case> cases = {
      {"no frames, then all of them", 0, 0.05, 1.7, false},
      {"two frames, then the rest", 2, 0.2, 1.5, false},
      {"a quarter short, as a busy machine feeds it", 9, 0.75, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRateCorrector corrector;
    const auto period = [&](double frames, double share) {
      return EncoderRateCorrector::Period{kPeriod, share * kRate * kPeriod / 8, kRate, true, false,
                                          frames, 30};
    };
    // A steady layer at its aim, with a stall every 2 s.
    for (int i = 0; i < 60; ++i) {
      const int phase = i % 5;
      if (phase == 3) {
        corrector.on_period(period(c.stalled_frames, c.stalled_share));
      } else if (phase == 4) {
        corrector.on_period(period(22, c.burst_share));
      } else {
        corrector.on_period(period(12, EncoderRateCorrector::kAim));
      }
    }
    if (c.judged) {
      EXPECT_GT(corrector.gain(), 1.05);
    } else {
      EXPECT_EQ(corrector.gain(), 1.0);
    }
  }
}

TEST(EncoderRateCorrectorTest, AStallsStartAndTheEncodersPayingBackAreNotJudged) {
  // Regression: a camera stalled for a second every 2 s on a call; the period the stall began
  // in (10 of 12 frames) and the one after the catch-up (the encoder spending less to pay it
  // back) were judged, read as an encoder held under its rate, and raised the gain to 1.35.
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> cycle;  // each period's frames and share of the rate
    bool judged;
  };
  const std::vector<Case> cases = {
      {"a second's stall every 2 s", {{10, 0.8}, {0, 0}, {0, 0}, {36, 2.7}, {12, 0.72}}, false},
      {"a stall straddling three periods",
       {{4, 0.3}, {0, 0}, {7, 0.9}, {30, 2.0}, {12, 0.7}},
       false},
      {"short of frames but never stalled", {{10, 0.8}, {10, 0.8}, {12, 0.8}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRateCorrector corrector;
    for (int i = 0; i < 12; ++i) {
      for (int p = 0; p < 5; ++p) {
        corrector.on_period({kPeriod, EncoderRateCorrector::kAim * kRate * kPeriod / 8, kRate, true,
                             false, 12, 30});
      }
      for (const auto& [frames, share] : c.cycle) {
        corrector.on_period({kPeriod, share * kRate * kPeriod / 8, kRate, true, false, frames, 30});
      }
    }
    if (c.judged) {
      EXPECT_GT(corrector.gain(), 1.05);
    } else {
      EXPECT_EQ(corrector.gain(), 1.0);
    }
  }
}

}  // namespace
}  // namespace ploxa::webrtc
