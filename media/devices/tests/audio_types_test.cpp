/*
 * Checks the small pieces the audio devices share: the stereo downmix, the blocking queue, the
 * one-shot event callback, zeroed sample blocks, the format and buffer checks, and the clock. Each
 * test stands alone and keeps no state for the next. The tables put values on both sides of a
 * limit, so a changed rounding rule or bound shows up under its label.
 */
#include "ploxa/devices/audio_types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ploxa::devices {
namespace {

TEST(MixStereoChannels, AveragesLeftAndRightTruncatingTowardZero) {
  struct Case {
    const char* label;
    std::int16_t left;
    std::int16_t right;
    std::int16_t mono;
  };
  // The mean of -3 and 0 is -1.5, which gives -1 here; an arithmetic shift right would give -2. At
  // full scale the sum is 65534, so it has to be formed in a type wider than 16 bits.
  const Case cases[] = {
      {"negative odd sum", -3, 0, -1},
      {"full scale", 32767, 32767, 32767},
      {"negative full scale", -32768, -32768, -32768},
      {"opposite", 1000, -1000, 0},
      {"positive odd sum", 3, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::int16_t in[2] = {c.left, c.right};
    std::int16_t out = 7;
    mix_stereo_channels(in, &out, 1);
    EXPECT_EQ(out, c.mono);
  }
  // With zero frames neither pointer may be touched: the input is null and the 7 must survive.
  std::int16_t untouched = 7;
  mix_stereo_channels(nullptr, &untouched, 0);
  EXPECT_EQ(untouched, 7);
}

TEST(CppQueue, BoundedQueueDropsTheOldest) {
  CppQueue<int> queue(2);
  EXPECT_EQ(queue.push(1), 0U);
  EXPECT_EQ(queue.push(2), 0U);
  // push returns how many entries it displaced. The third value pushes out 1, so the pops below
  // start at 2.
  EXPECT_EQ(queue.push(3), 1U);
  EXPECT_EQ(queue.blocking_pop(), 2);
  EXPECT_EQ(queue.blocking_pop(), 3);
  EXPECT_FALSE(queue.blocking_pop_for(1).has_value());
}

TEST(CppQueue, BlockingPopWakesOnPush) {
  CppQueue<int> queue;
  // The push may land before or after the pop starts waiting, and both orders have to yield 5.
  std::thread pusher([&] { queue.push(5); });
  EXPECT_EQ(queue.blocking_pop_for(10000), std::optional<int>(5));
  pusher.join();
}

class CountingCallback : public PloxaAudioEventCallback {
 public:
  std::atomic<int> fired{0};

 protected:
  // The derived class supplies just the action; Call decides whether it runs, and the second Call
  // must not reach it.
  void Fire() override { ++fired; }
};

TEST(PloxaAudioEventCallback, FiresAtMostOnce) {
  auto callback = make_ref_counted<CountingCallback>();
  callback->Call();
  callback->Call();
  EXPECT_EQ(callback->fired.load(), 1);
  EXPECT_TRUE(callback->called());
}

TEST(PloxaAudioBuffer, CreatedBlocksAreSilent) {
  auto block = PloxaAudioBuffer::Create(480, 2);
  ASSERT_EQ(block->samples(), 960U);
  for (std::size_t i = 0; i < block->samples(); ++i) ASSERT_EQ(block->data()[i], 0);
}

TEST(AudioFormat, RatesAndChannelsTheLayerServes) {
  struct Case {
    const char* label;
    std::uint32_t rate;
    std::size_t channels;
    bool ok;
  };
  // A 10 ms chunk needs a whole number of frames: 44100 Hz gives 441, while 44110 Hz would give
  // 441.1. Zero and 384000 are multiples of 100 as well, so they need range checks of their own.
  const Case cases[] = {
      {"48 kHz stereo", 48000, 2, true},   {"16 kHz mono", 16000, 1, true},
      {"44.1 kHz", 44100, 1, true},        {"not a multiple of 100", 44110, 1, false},
      {"zero rate", 0, 1, false},          {"above 192 kHz", 384000, 2, false},
      {"three channels", 48000, 3, false}, {"no channels", 48000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto status = check_audio_format(c.rate, c.channels);
    EXPECT_EQ(status.ok(), c.ok);
    if (!status.ok()) {
      EXPECT_FALSE(status.error().message.empty());
    }
  }
}

// A host buffer shorter than the frames it claims was read past its end.
TEST(AudioFormat, ShortHostBuffersAreRefused) {
  // 480 frames * 2 channels * 2 bytes is exactly 1920, which passes; 1918 lacks one sample.
  EXPECT_TRUE(check_host_buffer(1920, 480, 2).ok());
  auto refused = check_host_buffer(1918, 480, 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().message,
      "audio buffer of 1918 bytes is shorter than 480 frames of 2 channels need (1920 bytes)");
}

TEST(Clock, SleepsAtLeastAsLongAsAsked) {
  const auto before = get_time_us();
  sleep_us(2000);
  EXPECT_GE(get_time_us() - before, 2000U);
  // A negative duration has to return at once and not turn into a huge unsigned wait.
  sleep_us(-5);
}

}  // namespace
}  // namespace ploxa::devices
