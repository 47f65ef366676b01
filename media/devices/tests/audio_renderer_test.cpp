/*
 * Pushes hand-made audio through a track's source and checks what a renderer passes to its
 * callback: chunks in the requested rate and channel count, a bounded backlog that gives up its
 * oldest entries, and no calls once the handle is released. Audio goes from Track::push through
 * the source to the renderer. A callback can block while the test goes on pushing, so results come
 * back through a queue or atomics, and a promise steers the slow host.
 */
#include "ploxa/devices/audio_renderer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;

struct Track {
  ScopedRefPtr<webrtc::PloxaAudioSource> source =
      webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
  webrtc::MediaStreamTrack track = webrtc::make_ref_counted<webrtc::AudioTrack>("t", source);

  // One 10 ms stereo chunk at 48 kHz whose every sample is `value`.
  void push(std::int16_t value) {
    // 960 is 480 frames times two channels. The chunk carries a bare pointer into this vector,
    // which dies on return, so whatever keeps the audio longer needs its own copy.
    std::vector<std::int16_t> samples(960, value);
    webrtc::AudioChunk chunk;
    chunk.samples = samples.data();
    chunk.sample_rate = 48000;
    chunk.channels = 2;
    chunk.frames = 480;
    source->PushAudio(chunk);
  }
};

TEST(AudioRenderer, DeliversOwnChunksConvertedToTheRequestedFormat) {
  Track t;
  CppQueue<ScopedRefPtr<PloxaAudioData>> delivered;
  auto renderer = PloxaAudioRenderer::Create(t.track, 16000, 1, [&](auto data) {
                    delivered.push(std::move(data));
                  }).value();
  for (std::int16_t value = 1; value <= 6; ++value) t.push(static_cast<std::int16_t>(value * 1000));
  std::vector<ScopedRefPtr<PloxaAudioData>> held;
  for (int i = 0; i < 6; ++i) {
    auto data = delivered.blocking_pop_for(10000);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)->bits_per_sample(), 16U);
    EXPECT_EQ((*data)->sample_rate(), 16000U);
    EXPECT_EQ((*data)->num_channels(), 1U);
    EXPECT_EQ((*data)->num_audio_frames(), 160U);
    EXPECT_EQ((*data)->size(), 320U);
    held.push_back(*data);
  }
  // Each chunk kept while later ones arrived still holds its own samples.
  const auto last_sample = [](const ScopedRefPtr<PloxaAudioData>& data) {
    return reinterpret_cast<const std::int16_t*>(data->audio_frames())[159];
  };
  // Chunk 2 was pushed as 3000, and its last sample lies furthest from the step up from 2000. The
  // tolerance of 200 is far below the 1000 between neighbours, so a buffer overwritten by a later
  // chunk fails.
  for (std::size_t i = 2; i < held.size(); ++i) {
    EXPECT_NEAR(last_sample(held[i]), static_cast<int>(i + 1) * 1000, 200) << "chunk " << i;
  }
  EXPECT_EQ(renderer->dropped(), 0U);
}

TEST(AudioRenderer, ASlowHostLosesTheOldestChunksCounted) {
  Track t;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0};
  auto renderer = PloxaAudioRenderer::Create(
                      t.track, 48000, 2,
                      [&](auto) {
                        // The first call alone blocks; later ones find the counter above zero and
                        // return.
                        if (calls++ == 0) released.wait();
                      },
                      4)
                      .value();
  t.push(1);
  for (int i = 0; i < 20; ++i) t.push(2);
  // The host holds the first chunk; of the 20 after it only the 4 newest wait.
  EXPECT_GE(renderer->dropped(), 15U);
  // Has to precede the reset below: a callback still inside released.wait() cannot return until
  // the promise is set.
  release.set_value();
  renderer = {};
  EXPECT_LE(calls.load(), 5);
}

TEST(AudioRenderer, NoCallbackAfterRelease) {
  Track t;
  std::atomic<int> calls{0};
  auto renderer = PloxaAudioRenderer::Create(t.track, 16000, 1, [&](auto) { ++calls; }).value();
  renderer = {};
  const int before = calls.load();
  t.push(1);
  EXPECT_EQ(calls.load(), before);
}

TEST(AudioRenderer, RefusesVideoTracksAndUnservedFormats) {
  auto video = webrtc::make_ref_counted<webrtc::VideoTrack>(
      "v", webrtc::make_ref_counted<webrtc::PloxaVideoSource>());
  EXPECT_FALSE(PloxaAudioRenderer::Create(video, 16000, 1, nullptr).ok());
  Track t;
  EXPECT_FALSE(PloxaAudioRenderer::Create(t.track, 16000, 4, nullptr).ok());
  // At 22051 Hz, 10 ms would be 220.51 frames, not a whole number.
  EXPECT_FALSE(PloxaAudioRenderer::Create(t.track, 22050 + 1, 1, nullptr).ok());
}

}  // namespace
}  // namespace ploxa::devices
