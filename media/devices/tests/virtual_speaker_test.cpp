/*
 * Treats the virtual speaker as a buffer between playout, which pushes blocks through
 * OnAudioFrames, and host reads, which take frames out by a blocking call or a callback. A speaker
 * has to be started before it takes part; until then, and once stopped, reads end with 0 frames or
 * with what they already had. Most blocks are counting ramps, so a sample's value tells where it
 * came from. Reads that have to wait run on a second thread, and the test thread then plays more
 * audio or calls Stop to finish them.
 */
#include "ploxa/devices/virtual_speaker.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;

// Upper limit for things that must finish. The 50 ms waits below do the opposite: they expect a
// timeout, as a sign that the read is still open.
constexpr auto kSpeakerDeadline = 10s;

ScopedRefPtr<PloxaVirtualSpeakerDevice> speaker(std::uint32_t rate, std::uint8_t channels,
                                                bool non_blocking = false) {
  auto created = PloxaVirtualSpeakerDevice::Create("spk", rate, channels, non_blocking);
  EXPECT_TRUE(created.ok());
  return created.value();
}

// A 10 ms block whose samples count up from `first`.
std::vector<std::int16_t> speaker_ramp(std::size_t samples, std::int16_t first) {
  std::vector<std::int16_t> block(samples);
  // In stereo the two channels share the count: frame n holds first + 2n on the left and first +
  // 2n + 1 on the right, so a lost, repeated or shifted sample is noticed.
  std::iota(block.begin(), block.end(), first);
  return block;
}

struct ReadResult {
  // A promise can be set only once and a second call throws, so each read needs its own
  // ReadResult, alive until its callback has run.
  std::promise<std::pair<bool, std::size_t>> done;  // (had samples, frames)
};

void record_read(void* user_data, std::uint64_t, const std::int16_t* samples, std::size_t frames) {
  static_cast<ReadResult*>(user_data)->done.set_value({samples != nullptr, frames});
}

TEST(VirtualSpeaker, ConvertsEachBlockToItsOwnFormat) {
  struct Case {
    const char* label;
    std::uint32_t rate;
    std::uint8_t channels;
    std::int16_t expected;  // a steady left 1000, right 3000 input after conversion
  };
  // Only the mono row uses the expected value, the average (1000 + 3000) / 2 = 2000. The stereo
  // row is compared with the two input levels directly.
  const Case cases[] = {{"48 kHz stereo", 48000, 2, 0}, {"16 kHz mono", 16000, 1, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto s = speaker(c.rate, c.channels);
    ASSERT_EQ(s->Start(), 0);
    // 1920 frames at 192 kHz last 10 ms, and two interleaved channels make 3840 samples.
    std::vector<std::int16_t> input(1920 * 2);
    for (std::size_t i = 0; i < input.size(); i += 2) {
      input[i] = 1000;
      input[i + 1] = 3000;
    }
    // Enough blocks for the filter to settle; only the two newest are kept.
    for (int i = 0; i < 2; ++i) s->OnAudioFrames(input.data(), 1920, 192000, 2);
    // Room for two 10 ms blocks: 960 frames at 48 kHz, 320 at 16 kHz. The read takes its buffer
    // size in bytes, hence the samples times 2.
    std::vector<std::int16_t> out(c.rate / 100 * 2 * c.channels);
    auto read = s->ReadAudioFramesBlock(out.data(), out.size() * 2, c.rate / 100 * 2);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), c.rate / 100 * 2);
    // The last frame is checked because the start of the output may still show the filter
    // settling.
    const std::size_t last = out.size() - c.channels;
    if (c.channels == 1) {
      EXPECT_NEAR(out[last], c.expected, 5);
    } else {
      EXPECT_NEAR(out[last], 1000, 5);
      EXPECT_NEAR(out[last + 1], 3000, 5);
    }
  }
}

TEST(VirtualSpeaker, KeepsTheTwoNewestBlocksAndJoinsReadsSeamlessly) {
  auto s = speaker(48000, 2);
  ASSERT_EQ(s->Start(), 0);
  // Each block has 960 samples, or 480 frames. Two are kept, so the third push throws out the one
  // starting at 0.
  for (std::int16_t first : {0, 1000, 2000}) {
    auto block = speaker_ramp(960, first);
    s->OnAudioFrames(block.data(), 480, 48000, 2);
  }
  // 1000 frames: the second and third blocks whole (the first was dropped), 40 of a fourth.
  std::vector<std::int16_t> out(2000);
  auto fourth = speaker_ramp(960, 3000);
  auto reader = std::async(std::launch::async,
                           [&] { return s->ReadAudioFramesBlock(out.data(), 4000, 1000); });
  // Only 960 of the 1000 frames are there, so the read must stay open until the fourth block
  // supplies the other 40.
  ASSERT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "read ended before playout";
  s->OnAudioFrames(fourth.data(), 480, 48000, 2);
  ASSERT_EQ(reader.wait_for(kSpeakerDeadline), std::future_status::ready);
  auto read = reader.get();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 1000U);
  // Counted in samples, the second block starts at 0, the third at 960 and the fourth at 1920. The
  // read ends 80 samples into the fourth, on 3000 + 79 = 3079.
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[960], 2000);
  EXPECT_EQ(out[1920], 3000);
  EXPECT_EQ(out[1999], 3079);
  // The rest of the fourth block without waiting for playout.
  std::vector<std::int16_t> rest(880);
  // 480 - 40 = 440 frames are left over, starting at sample 3080. They must survive the end of the
  // previous read.
  auto next = s->ReadAudioFramesBlock(rest.data(), 1760, 440);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value(), 440U);
  EXPECT_EQ(rest.front(), 3080);
  EXPECT_EQ(rest.back(), 3959);
}

// A blocking read cut short by Stop reported the frames it asked for, not those it got.
TEST(VirtualSpeaker, StopEndsAWaitingReadWithTheFramesReallyFilled) {
  // Nothing shows from outside that the reader is waiting: on a loaded machine Stop can come
  // before the read is queued, which then answers 0 untouched; such a round is played again.
  for (int round = 0; round < 5; ++round) {
    auto s = speaker(48000, 1);
    ASSERT_EQ(s->Start(), 0);
    auto block = speaker_ramp(480, 1);
    s->OnAudioFrames(block.data(), 480, 48000, 1);
    // The ramp runs from 1 to 480, so a remaining -7 marks a sample the read did not touch.
    std::vector<std::int16_t> out(1000, -7);
    auto reader = std::async(std::launch::async,
                             [&] { return s->ReadAudioFramesBlock(out.data(), 2000, 1000); });
    ASSERT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    s->Stop();
    ASSERT_EQ(reader.wait_for(kSpeakerDeadline), std::future_status::ready);
    auto read = reader.get();
    ASSERT_TRUE(read.ok());
    // Zero frames and an untouched buffer mean that Stop won the race, which says nothing about a
    // waiting read.
    if (read.value() == 0 && out[0] == -7) continue;
    // The one block played supplies 480 of the 1000 frames, and the result has to give that
    // number.
    EXPECT_EQ(read.value(), 480U);
    EXPECT_EQ(out[479], 480);
    EXPECT_EQ(out[480], -7) << "the unfilled part keeps the caller's bytes";
    EXPECT_EQ(out[999], -7);
    return;
  }
  FAIL() << "Stop came before the read in every round";
}

// With several reads pending, Stop completed only the first and then waited for ever.
TEST(VirtualSpeaker, StopCompletesEveryPendingRead) {
  auto s = speaker(48000, 1, true);
  ASSERT_EQ(s->Start(), 0);
  // A fixed array keeps each element at the address handed to its read.
  ReadResult results[3];
  for (auto& r : results) ASSERT_TRUE(s->ReadAudioFramesNonBlock(480, 1, record_read, &r).ok());
  // Blocking or not is chosen when a speaker is created, so the two kinds of read need two
  // speakers.
  auto blocking = speaker(48000, 1);
  ASSERT_EQ(blocking->Start(), 0);
  std::vector<std::future<webrtc::Result<std::size_t>>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(std::async(std::launch::async, [&] {
      // Every reader fills a buffer of its own, as both run at once. No audio is played, so the
      // answer is 0 whether Stop finds the read waiting or comes before it, and no round has to be
      // repeated.
      std::vector<std::int16_t> own(480);
      return blocking->ReadAudioFramesBlock(own.data(), 960, 480);
    }));
  }
  // Stop runs on a separate thread so that the deadline can be applied to it.
  auto stopped = std::async(std::launch::async, [&] {
    s->Stop();
    blocking->Stop();
  });
  ASSERT_EQ(stopped.wait_for(kSpeakerDeadline), std::future_status::ready) << "Stop did not return";
  for (auto& r : results) {
    auto f = r.done.get_future();
    ASSERT_EQ(f.wait_for(kSpeakerDeadline), std::future_status::ready);
    EXPECT_EQ(f.get().second, 0U);
  }
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(kSpeakerDeadline), std::future_status::ready);
    auto read = reader.get();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), 0U);
  }
}

TEST(VirtualSpeaker, ReadsOnAStoppedSpeakerAnswerAtOnce) {
  auto nb = speaker(48000, 1, true);
  ReadResult result;
  ASSERT_TRUE(nb->ReadAudioFramesNonBlock(480, 9, record_read, &result).ok());
  // A callback given to a stopped speaker still runs, with null samples and 0 frames, so the
  // caller is not left waiting for it.
  EXPECT_EQ(result.done.get_future().get(), std::make_pair(false, std::size_t{0}));
  EXPECT_EQ(webrtc_ploxa_virtual_speaker_device_read_frames(nb.get(), nullptr, 0, 480, 1, nullptr,
                                                            nullptr),
            0);
  ASSERT_EQ(nb->Start(), 0);
  // Once the speaker runs, a read without a callback is an error; the same omission on the stopped
  // speaker above answered 0.
  EXPECT_FALSE(nb->ReadAudioFramesNonBlock(480, 1, nullptr, nullptr).ok());
  auto b = speaker(48000, 1);
  std::vector<std::int16_t> out(480);
  auto read = b->ReadAudioFramesBlock(out.data(), 960, 480);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 0U);
  EXPECT_EQ(
      webrtc_ploxa_virtual_speaker_device_read_frames(nullptr, nullptr, 0, 1, 1, nullptr, nullptr),
      0);
}

TEST(VirtualSpeaker, NonBlockingReadsGetTheirOwnFilledBlock) {
  auto s = speaker(48000, 2, true);
  ASSERT_EQ(s->Start(), 0);
  ReadResult result;
  auto first = result.done.get_future();
  // The read is queued while no audio exists, and the block played afterwards has to complete it.
  ASSERT_TRUE(s->ReadAudioFramesNonBlock(480, 3, record_read, &result).ok());
  auto block = speaker_ramp(960, 5);
  s->OnAudioFrames(block.data(), 480, 48000, 2);
  ASSERT_EQ(first.wait_for(kSpeakerDeadline), std::future_status::ready);
  EXPECT_EQ(first.get(), std::make_pair(true, std::size_t{480}));
}

// A speaker of more than 2 channels read its input as if it had as many.
TEST(VirtualSpeaker, FormatsBeyondStereoAreRefusedAndMonoInputIsSpread) {
  auto refused = PloxaVirtualSpeakerDevice::Create("surround", 48000, 6, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "6 channels: only 1 or 2 are supported");
  auto s = speaker(48000, 2);
  ASSERT_EQ(s->Start(), 0);
  auto mono = speaker_ramp(480, 100);
  s->OnAudioFrames(mono.data(), 480, 48000, 1);
  std::vector<std::int16_t> out(960);
  auto read = s->ReadAudioFramesBlock(out.data(), 1920, 480);
  ASSERT_TRUE(read.ok());
  // Mono sample n goes to out[2n] and out[2n + 1]. The last one, 100 + 479 = 579, fills 958 and
  // 959.
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 100);
  EXPECT_EQ(out[958], 579);
  EXPECT_EQ(out[959], 579);
}

// A destination shorter than the frames asked for was written past its end.
TEST(VirtualSpeaker, ShortDestinationsAreRefused) {
  auto s = speaker(48000, 2);
  ASSERT_EQ(s->Start(), 0);
  std::vector<std::int16_t> out(480);
  // 480 frames of 2 channels at 2 bytes need 1920 bytes, and 960 are offered. No audio was played,
  // so the refusal has to come before any waiting.
  auto read = s->ReadAudioFramesBlock(out.data(), 960, 480);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message,
            "audio buffer of 960 bytes is shorter than 480 frames of 2 channels need (1920 bytes)");
  // The exported function reports the refusal as -1, distinct from the 0 it gives for a null or
  // stopped speaker.
  EXPECT_EQ(webrtc_ploxa_virtual_speaker_device_read_frames(s.get(), out.data(), 960, 480, 0,
                                                            nullptr, nullptr),
            -1);
}

}  // namespace
}  // namespace ploxa::devices
