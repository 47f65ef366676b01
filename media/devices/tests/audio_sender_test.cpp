/*
 * Drives the paced audio sender, and the custom source and virtual microphone that take paced
 * writes, with recording doubles at the far end. A write is cut into 10 ms chunks and reaches the
 * writer, sink or transport at playing speed. With a callback the write reports its frame count
 * through WriteResult; with a null callback the call itself waits until the audio is sent. Since
 * chunks arrive while the test thread waits, the recorders guard their lists with a mutex and wake
 * waiters through a condition variable. Setup and Start come before audio can flow, and Stop ends
 * what is still queued.
 */
#include "ploxa/devices/audio_sender.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <numeric>

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// Records every chunk the sender writes.
class RecordingWriter : public PloxaAudioWriterInterface {
 public:
  std::size_t WriteAudioFrames(const std::int16_t* samples, std::size_t frames) override {
    {
      std::lock_guard lock(mutex_);
      // Copies one value per frame, whatever the channel count. Mono chunks are recorded whole,
      // while a stereo chunk of 160 frames leaves 160 of its 320 interleaved samples here.
      chunks_.emplace_back(samples, samples + frames);
    }
    written_.notify_all();
    return frames;
  }
  bool wait_for_chunks(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate runs under the lock and also covers chunks written before the wait began. The
    // result is false if the deadline passes first.
    return written_.wait_for(lock, kDeadline, [&] { return chunks_.size() >= count; });
  }
  // Returns a copy, so a test can walk the chunks while the sender goes on appending.
  std::vector<std::vector<std::int16_t>> chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::vector<std::vector<std::int16_t>> chunks_;
};

// Passed as user_data, so it has to outlive the completion callback. A promise takes one value: a
// second completion of the same write would throw from set_value.
struct WriteResult {
  std::promise<std::size_t> done;
};

void record_write(void* user_data, std::uint64_t, std::size_t frames) {
  static_cast<WriteResult*>(user_data)->done.set_value(frames);
}

// Setup fixes the format before Start. Tests that expect an exact chunk count, such as two for 720
// samples, rely on this sender writing nothing of its own while idle.
ScopedRefPtr<PloxaAudioSender> quiet_sender(RecordingWriter& writer) {
  auto sender = PloxaAudioSender::Create(&writer);
  sender->Setup(48000, 1, false);
  EXPECT_EQ(sender->Start(), 0);
  return sender;
}

// Distinct rising values show lost, repeated or reordered samples. Beyond 32767 samples the values
// no longer fit the type's positive range, so the 48000-sample caller checks counts and not
// contents.
std::vector<std::int16_t> ramp(std::size_t samples, std::int16_t first = 1) {
  std::vector<std::int16_t> out(samples);
  std::iota(out.begin(), out.end(), first);
  return out;
}

TEST(PacedAudioSender, HalfAChunkWaitsAndCompletesAtOnce) {
  RecordingWriter writer;
  auto sender = quiet_sender(writer);
  auto samples = ramp(480);
  WriteResult first;
  auto first_done = first.done.get_future();
  auto taken = sender->SendAudioFrames(samples.data(), 240, 1, record_write, &first);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken.value(), 240U);
  // A zero wait just polls: the callback must have run before SendAudioFrames returned, although
  // these 240 frames are half a chunk and cannot be written yet.
  ASSERT_EQ(first_done.wait_for(0s), std::future_status::ready) << "nothing queued: completes now";
  EXPECT_EQ(first_done.get(), 240U);
  WriteResult second;
  auto second_done = second.done.get_future();
  // Continues the ramp where the first write ended, so the two halves must join into one
  // 480-sample chunk without padding between them.
  ASSERT_TRUE(sender->SendAudioFrames(samples.data() + 240, 240, 2, record_write, &second).ok());
  ASSERT_EQ(second_done.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(second_done.get(), 240U);
  ASSERT_TRUE(writer.wait_for_chunks(1));
  EXPECT_EQ(writer.chunks()[0], samples);
}

TEST(PacedAudioSender, BlockingWritePadsItsTailAndReturnsAfterItIsSent) {
  RecordingWriter writer;
  auto sender = quiet_sender(writer);
  auto samples = ramp(720);
  const auto before = get_time_us();
  auto taken = sender->SendAudioFrames(samples.data(), 720, 0, nullptr, nullptr);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken.value(), 720U);
  // Two chunks are written for 720 frames. Returning straight after the second would take about 10
  // ms less, and the bound allows 1 ms of timer slack.
  EXPECT_GE(get_time_us() - before, 9000U) << "the last chunk is followed by its 10 ms";
  const auto chunks = writer.chunks();
  ASSERT_EQ(chunks.size(), 2U);
  // The second chunk holds 240 real samples, ending in 720, and then 240 zeros. The padding is not
  // part of the count returned above.
  EXPECT_EQ(chunks[1][239], 720);
  EXPECT_EQ(chunks[1][240], 0);
  EXPECT_EQ(chunks[1][479], 0);
}

TEST(PacedAudioSender, AutoSilenceKeepsTheStreamAlive) {
  RecordingWriter writer;
  auto sender = PloxaAudioSender::Create(16000, 2, &writer);
  ASSERT_EQ(sender->Start(), 0);
  // No write is made in this test, so these chunks can come from the sender's own silence alone.
  ASSERT_TRUE(writer.wait_for_chunks(3));
  for (const auto& chunk : writer.chunks()) {
    ASSERT_EQ(chunk.size(), 160U);  // the writer sees frames: 160 stereo frames
    for (auto s : chunk) ASSERT_EQ(s, 0);
  }
}

TEST(PacedAudioSender, EmptyAndStoppedWritesCompleteAtOnceWithNothing) {
  RecordingWriter writer;
  auto sender = PloxaAudioSender::Create(&writer);
  sender->Setup(48000, 1, false);
  auto samples = ramp(480);
  struct Case {
    const char* label;
    std::size_t frames;
    bool started;
  };
  // The order matters: the Stop at the end of the first round leaves the sender stopped for the
  // second. Both cases succeed with a count of 0, unlike a write that Stop cuts off midway, which
  // fails with an error.
  for (const Case& c : {Case{"zero frames", 0, true}, Case{"stopped", 480, false}}) {
    SCOPED_TRACE(c.label);
    if (c.started) {
      ASSERT_EQ(sender->Start(), 0);
    }
    WriteResult result;
    auto done = result.done.get_future();
    auto taken = sender->SendAudioFrames(samples.data(), c.frames, 1, record_write, &result);
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(taken.value(), 0U);
    ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(done.get(), 0U);
    auto blocking = sender->SendAudioFrames(samples.data(), c.frames, 0, nullptr, nullptr);
    ASSERT_TRUE(blocking.ok());
    EXPECT_EQ(blocking.value(), 0U);
    sender->Stop();
  }
}

// A blocking write whose chunks were still queued when the sender stopped waited for ever.
TEST(PacedAudioSender, StopFailsTheWritesItDropsUnsent) {
  RecordingWriter writer;
  auto sender = quiet_sender(writer);
  auto samples = ramp(48000);  // a second of audio
  // Needs its own thread, because the call does not return until its 100 chunks are sent or the
  // sender stops.
  auto blocking = std::async(std::launch::async, [&] {
    return sender->SendAudioFrames(samples.data(), 48000, 0, nullptr, nullptr);
  });
  WriteResult queued;
  auto queued_done = queued.done.get_future();
  // Two chunks written prove that the long write is under way, so Stop meets it half sent and the
  // callback write below waits behind about 98 more chunks.
  ASSERT_TRUE(writer.wait_for_chunks(2));
  ASSERT_TRUE(sender->SendAudioFrames(samples.data(), 480, 5, record_write, &queued).ok());
  sender->Stop();
  ASSERT_EQ(blocking.wait_for(kDeadline), std::future_status::ready) << "the writer still waits";
  auto result = blocking.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "the audio sender stopped before the write was sent");
  ASSERT_EQ(queued_done.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(queued_done.get(), 0U) << "a dropped write is not reported as sent";
  // Fewer than the 100 chunks of the full second shows that Stop cut the audio short instead of
  // playing it out.
  EXPECT_LT(writer.chunks().size(), 100U);
}

class RecordingSink : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const webrtc::AudioChunk& chunk) override {
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(chunk.frames);
    }
    arrived_.notify_all();
  }
  std::vector<std::size_t> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The timeout result is ignored: the caller gets whatever arrived, and its comparison then
    // shows the actual frame counts.
    arrived_.wait_for(lock, kDeadline, [&] { return frames_.size() >= count; });
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::size_t> frames_;
};

TEST(CustomAudioSource, DirectWritesArriveInTenMillisecondPieces) {
  auto source = PloxaAudioSource::Create();
  RecordingSink sink;
  source->source()->AddSink(&sink);
  auto samples = ramp(1000);
  ASSERT_TRUE(source
                  ->WriteFramesDirect(reinterpret_cast<const std::uint8_t*>(samples.data()), 2000,
                                      16, 44100, 1, 1000)
                  .ok());
  // 10 ms at 44100 Hz is 441 frames, and 1000 - 2 * 441 leaves 118. The direct path passes that
  // remainder on short, where the paced sender pads it to a full chunk.
  EXPECT_EQ(sink.wait_for(3), (std::vector<std::size_t>{441, 441, 118}));
  // The sink is destroyed before the source, so it has to be detached while both exist.
  source->source()->RemoveSink(&sink);
}

TEST(CustomAudioSource, PacedWritesReachTheTrackAndKeepOneFormat) {
  auto source = PloxaAudioSource::Create();
  RecordingSink sink;
  source->source()->AddSink(&sink);
  auto samples = ramp(960);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
  auto taken = source->WriteFramesPaced(bytes, 1920, 16, 48000, 2, 480, 0, nullptr, nullptr);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(sink.wait_for(1).front(), 480U);
  // The first write settled the source on 48000 Hz stereo. 160 mono frames need 320 bytes, so the
  // buffer is long enough and the format is the reason for the refusal.
  auto other = source->WriteFramesPaced(bytes, 1920, 16, 16000, 1, 160, 0, nullptr, nullptr);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message,
            "audio of 16000 Hz, 1 channels written into a source sending 48000 Hz, 2 channels");
  source->source()->RemoveSink(&sink);
}

// Host buffers shorter than their format needs, or not 16-bit, were read past their end.
TEST(CustomAudioSource, ShortOrWideBuffersAreRefused) {
  auto source = PloxaAudioSource::Create();
  std::vector<std::uint8_t> bytes(1000);
  struct Case {
    const char* label;
    std::uint32_t bits;
    std::size_t bytes;
    std::string error;
  };
  // 480 mono 16-bit frames need 960 bytes, so 958 is one sample short. The other two cases pass
  // 1000 bytes, enough for 16-bit audio, which leaves the sample width to be refused.
  const Case cases[] = {
      {"short", 16, 958,
       "audio buffer of 958 bytes is shorter than 480 frames of 1 channels need (960 bytes)"},
      {"24-bit", 24, 1000, "24 bits per sample: custom audio takes 16-bit samples"},
      {"8-bit", 8, 1000, "8 bits per sample: custom audio takes 16-bit samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto direct = source->WriteFramesDirect(bytes.data(), c.bytes, c.bits, 48000, 1, 480);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().message, c.error);
    WriteResult result;
    auto done = result.done.get_future();
    auto paced = source->WriteFramesPaced(bytes.data(), c.bytes, c.bits, 48000, 1, 480, 1,
                                          record_write, &result);
    ASSERT_FALSE(paced.ok());
    EXPECT_EQ(paced.error().message, c.error);
    // The callback runs with 0 although the call also returned an error, so a host that frees
    // user_data in the callback must not free it again on the error path.
    EXPECT_EQ(done.get(), 0U) << "a refused write still completes";
  }
}

TEST(VirtualMicrophone, DeliversPacedChunksInItsFormatAndRefusesShortBuffers) {
  class Transport : public AudioTransport {
   public:
    void RecordedDataIsAvailable(const std::int16_t*, std::size_t frames, std::size_t channels,
                                 std::uint32_t sample_rate) override {
      done.push({frames, channels, sample_rate});
    }
    void NeedMorePlayData(std::size_t, std::size_t, std::uint32_t, std::int16_t*) override {}
    CppQueue<std::tuple<std::size_t, std::size_t, std::uint32_t>> done;
  } transport;
  // Chunks go from the microphone through this buffer to the transport. The callback is registered
  // and recording started before the device, so the first silent chunk already has somewhere to
  // go.
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&transport);
  buffer.StartRecording();
  auto mic = PloxaVirtualMicrophoneDevice::Create("mic", 32000, 2, false, &buffer).value();
  ASSERT_EQ(mic->Start(), 0);
  auto chunk = transport.done.blocking_pop_for(10000);
  ASSERT_TRUE(chunk.has_value()) << "auto silence flows from the start";
  EXPECT_EQ(*chunk, std::make_tuple(std::size_t{320}, std::size_t{2}, std::uint32_t{32000}));
  std::vector<std::int16_t> samples(640);
  // 320 stereo frames need 320 * 2 * 2 = 1280 bytes; 1278 is one sample short.
  auto refused = mic->WriteFrames(samples.data(), 1278, 320, 0, nullptr, nullptr);
  ASSERT_FALSE(refused.ok());
  auto taken = mic->WriteFrames(samples.data(), 1280, 320, 0, nullptr, nullptr);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken.value(), 320U);
  mic->Stop();
  buffer.RegisterAudioCallback(nullptr);
}

}  // namespace
}  // namespace ploxa::devices
