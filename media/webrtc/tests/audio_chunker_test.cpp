// Received audio cut into 10 ms chunks as the resampler hands it over.
#include <gtest/gtest.h>

#include <numeric>

#include "audio_chunker.h"

namespace ploxa::webrtc {
namespace {

// Below 48 kHz the resampler's first buffer is short by its filter delay, and the tail of
// every later buffer waited for the next one: audio arrived up to 20 ms late.
TEST(AudioChunkerTest, EveryBufferGoesOutWholeOnceTheFirstIsAligned) {
  struct Row {
    const char* label;
    int rate;
    int channels;
    std::vector<std::size_t> buffers;  // frames per buffer, as the resampler gives them
  };
  const Row rows[] = {
      {"48 kHz: 20 ms of opus, no resampling", 48000, 1, {960, 960, 960}},
      {"16 kHz: first buffer short by the filter delay", 16000, 1, {288, 320, 320, 320}},
      {"8 kHz stereo", 8000, 2, {144, 160, 160}},
      {"32 kHz in 10 ms buffers", 32000, 1, {300, 320, 320}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    AudioChunker chunker(row.rate, row.channels);
    const std::size_t chunk = static_cast<std::size_t>(row.rate) / 100;
    std::size_t emitted = 0;
    for (std::size_t i = 0; i < row.buffers.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<std::int16_t> samples(row.buffers[i] * row.channels);
      std::iota(samples.begin(), samples.end(), std::int16_t{1});
      chunker.push(samples.data(), row.buffers[i], [&](const std::int16_t*, std::size_t frames) {
        EXPECT_EQ(frames, chunk);
        ++emitted;
      });
      // Nothing waits for the next buffer.
      EXPECT_EQ(chunker.held_frames(), 0U);
    }
    const std::size_t total =
        std::accumulate(row.buffers.begin(), row.buffers.end(), std::size_t{0});
    EXPECT_EQ(emitted, (total + chunk - 1) / chunk);
  }
}

TEST(AudioChunkerTest, TheFirstBufferKeepsItsSamplesAfterTheSilence) {
  AudioChunker chunker(16000, 1);
  std::vector<std::int16_t> first(150, 7);
  std::vector<std::int16_t> out;
  chunker.push(first.data(), first.size(),
               [&](const std::int16_t* s, std::size_t n) { out.insert(out.end(), s, s + n); });
  ASSERT_EQ(out.size(), 160U);
  EXPECT_EQ(std::count(out.begin(), out.begin() + 10, 0), 10);
  EXPECT_EQ(std::count(out.begin() + 10, out.end(), 7), 150);
  // An odd buffer later on is held, not padded: silence goes only before the first sample.
  std::vector<std::int16_t> odd(100, 5);
  chunker.push(odd.data(), odd.size(),
               [&](const std::int16_t*, std::size_t) { ADD_FAILURE() << "no whole chunk yet"; });
  EXPECT_EQ(chunker.held_frames(), 100U);
}

}  // namespace
}  // namespace ploxa::webrtc
