#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "ploxa/devices/audio_device_module.h"
#include "ploxa/testing/runtime_test_support.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::devices {
namespace {

class VoiceEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = webrtc::WebRtcContext::create({});
    ASSERT_EQ(created.index(), 0U);
    context = std::move(std::get<0>(created));
    module = PloxaAudioDeviceModule::Create();
    // Time stands still: every arrival comes just after a pull, whatever the machine's load.
    engine = std::make_unique<VoiceEngine>(context->factory(), module,
                                           [] { return std::chrono::steady_clock::time_point{}; });
  }
  void TearDown() override { engine.reset(); }

  // The test pulls playout itself: the proxy thread must not take chunks meanwhile.
  void pull_by_hand() { ASSERT_EQ(module->StopPlayout(), 0); }

  // Hands the engine `chunks` 10 ms mono chunks at 48 kHz of a constant value.
  void receive(const void* stream, std::int16_t value, int chunks) {
    std::vector<std::int16_t> samples(480, value);
    webrtc::AudioChunk chunk{samples.data(), 48000, 1, 480};
    for (int i = 0; i < chunks; ++i) engine->OnReceivedAudio(stream, chunk);
  }

  std::unique_ptr<webrtc::WebRtcContext> context;
  ScopedRefPtr<PloxaAudioDeviceModule> module;
  std::unique_ptr<VoiceEngine> engine;
};

TEST_F(VoiceEngineTest, PlayoutIsTheSumOfEveryReceivedStream) {
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  const int a = 0;
  const int b = 0;
  receive(&a, 1000, 20);
  receive(&b, 2000, 20);
  std::vector<std::int16_t> out(1920 * 2);
  for (int i = 0; i < 5; ++i) engine->NeedMorePlayData(1920, 2, 192000, out.data());
  EXPECT_NEAR(out[out.size() - 2], 3000, 10);
  EXPECT_NEAR(out.back(), 3000, 10);
  engine->OnReceivedAudioEnded(&b);
  for (int i = 0; i < 5; ++i) engine->NeedMorePlayData(1920, 2, 192000, out.data());
  EXPECT_NEAR(out.back(), 1000, 10);
  // Loud streams are clipped, not wrapped around.
  receive(&b, 30000, 20);
  receive(&a, 30000, 20);
  for (int i = 0; i < 10; ++i) engine->NeedMorePlayData(1920, 2, 192000, out.data());
  EXPECT_EQ(out.back(), 32767);
}

// A stream already in the playout's rate goes into the mix untouched (no filter to pay for or
// to smear it), mono spread to both channels of a stereo playout.
TEST_F(VoiceEngineTest, AStreamInThePlayoutRatePlaysSampleExact) {
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  for (const std::size_t channels : {1U, 2U}) {
    SCOPED_TRACE(channels);
    const int stream = 0;
    std::vector<std::int16_t> ramp(480);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 7 - 1600);
    webrtc::AudioChunk chunk{ramp.data(), 48000, 1, 480};
    for (int i = 0; i < 3; ++i) engine->OnReceivedAudio(&stream, chunk);
    std::vector<std::int16_t> out(480 * channels);
    engine->NeedMorePlayData(480, channels, 48000, out.data());
    for (std::size_t i = 0; i < 480; ++i) {
      for (std::size_t c = 0; c < channels; ++c) ASSERT_EQ(out[i * channels + c], ramp[i]) << i;
    }
    engine->OnReceivedAudioEnded(&stream);
  }
}

TEST_F(VoiceEngineTest, AStreamStartsAfterAMarginAndWaitsAgainWhenItRunsDry) {
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  const int a = 0;
  std::vector<std::int16_t> out(1920 * 2);
  receive(&a, 1000, 2);
  engine->NeedMorePlayData(1920, 2, 192000, out.data());
  EXPECT_EQ(out.back(), 0) << "20 ms queued is not enough to start";
  receive(&a, 1000, 8);
  for (int i = 0; i < 10; ++i) engine->NeedMorePlayData(1920, 2, 192000, out.data());
  EXPECT_NEAR(out.back(), 1000, 10);
  engine->NeedMorePlayData(1920, 2, 192000, out.data());
  EXPECT_EQ(out.back(), 0) << "dry";
}

// A stream kept whatever it had queued as delay for good: a burst of received audio made
// playout lag 200 ms behind for the rest of the call, and every stream played 60 ms late.
TEST_F(VoiceEngineTest, QueuedDelayDrainsToACushionAndSteadyPacketsPlayWhole) {
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  struct Row {
    const char* label;
    int burst;  // chunks received at once before the 20 ms packets start
  } rows[] = {{"20 ms packets from the start", 0}, {"a 200 ms burst first", 20}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const void* stream = &row;
    // Chunk n carries the value 100 * (n + 1), so what plays tells which chunk it was.
    int received = 0;
    auto receive_next = [&](int chunks) {
      for (int i = 0; i < chunks; ++i)
        receive(stream, static_cast<std::int16_t>(100 * ++received), 1);
    };
    receive_next(row.burst);
    std::vector<std::int16_t> out(1920 * 2);
    std::vector<long> played;  // chunk numbers, -1 for silence
    for (int pull = 0; pull < 300; ++pull) {
      if (pull % 2 == 0) receive_next(2);
      engine->NeedMorePlayData(1920, 2, 192000, out.data());
      played.push_back(std::lround(out.back() / 100.0) - 1);
    }
    // After the first second: every chunk in turn, none skipped or silent, at most two
    // chunks behind the newest received.
    for (std::size_t i = 101; i < played.size(); ++i) {
      ASSERT_EQ(played[i], played[i - 1] + 1) << "pull " << i;
    }
    EXPECT_LE(received - 1 - played.back(), 2) << "chunks of delay";
    engine->OnReceivedAudioEnded(stream);
  }
}

// A packet 20 ms late ran the stream dry every time: the queue was cut back to one chunk of
// cushion however late deliveries came. The stream keeps the slack late packets need.
TEST_F(VoiceEngineTest, AStreamWhosePacketsComeLateKeepsTheSlackItNeeded) {
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  const int stream = 0;
  int received = 0;
  auto receive_next = [&](int chunks) {
    for (int i = 0; i < chunks; ++i)
      receive(&stream, static_cast<std::int16_t>(10 * ++received), 1);
  };
  constexpr int kFirstLate = 200;
  constexpr int kEvery = 100;  // pulls between late packets
  std::vector<std::int16_t> out(1920 * 2);
  std::vector<long> played;  // chunk numbers (chunk n carries 10 * (n + 1)), -1 for silence
  for (int pull = 0; pull < 1000; ++pull) {
    // Every 20 ms a packet of two chunks; now and then one comes with the next.
    const bool late = pull >= kFirstLate && (pull - kFirstLate) % kEvery == 0;
    if (pull % 2 == 0 && !late) receive_next(received < pull ? 4 : 2);
    engine->NeedMorePlayData(1920, 2, 192000, out.data());
    played.push_back(std::lround(out.back() / 10.0) - 1);
  }
  // After the first second: every chunk in turn, none skipped or silent.
  for (std::size_t i = 101; i < played.size(); ++i) {
    ASSERT_EQ(played[i], played[i - 1] + 1) << "pull " << i;
  }
  EXPECT_LE(received - 1 - played.back(), 4) << "chunks of delay";
}

// Under load the queue kept what late deliveries and a late playout had left in it for many
// seconds after deliveries kept time again: its reserve followed the queue's widest swing,
// which a late pull widens too, and fell back a chunk per four calm seconds, so mouth-to-ear
// stayed 20 to 40 ms longer. The slack goes once deliveries kept time for a few seconds,
// without a silent chunk on the way.
TEST_F(VoiceEngineTest, SlackTakenForLateDeliveriesIsGivenBackOnceTheyKeepTimeAgain) {
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  const int stream = 0;
  int received = 0;
  auto receive_next = [&](int chunks) {
    for (int i = 0; i < chunks; ++i)
      receive(&stream, static_cast<std::int16_t>(10 * ++received), 1);
  };
  constexpr int kLateFrom = 200;  // ticks of 10 ms
  constexpr int kLateUntil = 600;
  constexpr int kSteadyAgain = 500;  // ticks after which the slack must be gone
  std::vector<std::int16_t> out(1920 * 2);
  std::vector<long> played;  // chunk numbers (chunk n carries 10 * (n + 1)), -1 for silence
  for (int tick = 0; tick < kLateUntil + kSteadyAgain; ++tick) {
    const bool late = tick >= kLateFrom && tick < kLateUntil;
    // A 20 ms packet every other tick; while late, every 300 ms one comes 20 ms late, with
    // the next.
    if (tick % 2 == 0 && !(late && tick % 30 == 0)) receive_next(late && tick % 30 == 2 ? 4 : 2);
    // While late, playout stalls for 60 ms once and goes on from there without catching up.
    if (tick >= 300 && tick < 306) continue;
    engine->NeedMorePlayData(1920, 2, 192000, out.data());
    played.push_back(std::lround(out.back() / 10.0) - 1);
  }
  // After the first second no chunk is silent; chunks are skipped only where slack goes.
  for (std::size_t i = 101; i < played.size(); ++i) ASSERT_GE(played[i], 0) << "pull " << i;
  EXPECT_LE(received - 1 - played.back(), 2) << "chunks of delay";
}

// After one late stretch the stream ran dry, and the audio that piled up meanwhile stayed
// queued for four seconds: every click of those seconds played 50 ms late. A single stretch's
// slack goes within a second; stretches that recur keep what they need, so the stream stops
// running dry.
TEST_F(VoiceEngineTest, ASingleLateStretchsSlackGoesWhileRecurringStretchesKeepTheirs) {
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  constexpr int kFirst = 500;  // ticks of 10 ms: past a new stream's first span
  constexpr int kStall = 6;    // no delivery for 60 ms, then all of it at once
  struct Row {
    const char* label;
    int every;  // ticks between stretches; 0 for one stretch
  } rows[] = {{"one stretch", 0}, {"a stretch every 1.5 s", 150}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const void* stream = &row;
    int received = 0;
    auto receive_next = [&](int chunks) {
      for (int i = 0; i < chunks; ++i)
        receive(stream, static_cast<std::int16_t>(10 * ++received), 1);
    };
    auto in_stretch = [&](int tick) {
      if (tick < kFirst) return -1;
      const int since = row.every == 0 ? tick - kFirst : (tick - kFirst) % row.every;
      return since <= kStall ? since : -1;
    };
    std::vector<std::int16_t> out(1920 * 2);
    std::vector<long> played;  // chunk numbers (chunk n carries 10 * (n + 1)), -1 for silence
    std::vector<int> delay;    // chunks between the newest received and the one played
    for (int tick = 0; tick < 1400; ++tick) {
      const int since = in_stretch(tick);
      if (since == kStall) {
        receive_next(kStall + 2);
      } else if (since < 0 && tick % 2 == 0) {
        receive_next(2);
      }
      engine->NeedMorePlayData(1920, 2, 192000, out.data());
      played.push_back(std::lround(out.back() / 10.0) - 1);
      delay.push_back(received - 1 - static_cast<int>(played.back()));
    }
    if (row.every == 0) {
      for (std::size_t i = kFirst + kStall; i < played.size(); ++i)
        ASSERT_GE(played[i], 0) << "tick " << i;
      for (std::size_t i = kFirst + 100; i < delay.size(); ++i)
        ASSERT_LE(delay[i], 2) << "tick " << i;
    } else {
      for (std::size_t i = kFirst + 2 * row.every; i < played.size(); ++i)
        ASSERT_GE(played[i], 0) << "tick " << i;
    }
    engine->OnReceivedAudioEnded(stream);
  }
}

// Packets that kept time to the millisecond still waited a whole chunk in the queue: its
// reserve was counted in chunks left after a pull, so audio that came 7 ms before the pull
// needing it played 17 ms after it came. The reserve is timed now: steady arrivals keep only
// what their scatter needs, scattered ones keep a chunk more, and neither runs dry.
TEST_F(VoiceEngineTest, TheQueuesReserveFollowsHowMuchArrivalsScatter) {
  std::atomic<std::int64_t> now_us{0};
  engine.reset();
  engine = std::make_unique<VoiceEngine>(context->factory(), module, [&] {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(now_us.load()));
  });
  ASSERT_NO_FATAL_FAILURE(pull_by_hand());
  struct Row {
    const char* label;
    int early_us;    // packets come this long before a pull
    int scatter_us;  // and up to this much later, spread evenly
    double max_wait_ms;
  } rows[] = {{"steady arrivals", 7000, 1000, 10.0},
              {"arrivals scattered over 8 ms", 7000, 8000, 20.0}};
  constexpr std::int64_t kSeconds = 12;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const void* stream = &row;
    std::vector<std::int64_t> arrived_us;  // chunk n carries 10 * (n + 1)
    std::uint32_t seed = 12345;
    std::int64_t next_packet = 0;
    const std::int64_t start = now_us.load() + 10000;
    std::vector<std::int16_t> out(480);
    int silent = 0;
    double max_wait = 0;
    for (std::int64_t pull = start + 10000; pull < start + kSeconds * 1000000; pull += 10000) {
      // Every 20 ms packet that comes before this pull, then the pull.
      while (true) {
        seed = seed * 1664525U + 1013904223U;
        const std::int64_t at = start + next_packet * 20000 - row.early_us +
                                static_cast<std::int64_t>(seed >> 8) % (row.scatter_us + 1);
        if (at >= pull) break;
        now_us = std::max(at, now_us.load());
        for (int i = 0; i < 2; ++i) {
          arrived_us.push_back(now_us);
          receive(stream, static_cast<std::int16_t>(10 * arrived_us.size()), 1);
        }
        ++next_packet;
      }
      now_us = pull;
      engine->NeedMorePlayData(480, 1, 48000, out.data());
      const long chunk = std::lround(out.back() / 10.0) - 1;
      if (pull < start + 5 * 1000000) continue;  // past a new stream's first span
      if (chunk < 0) {
        ++silent;
      } else if (chunk % 2 == 0) {
        max_wait =
            std::max(max_wait, (pull - arrived_us[static_cast<std::size_t>(chunk)]) / 1000.0);
      }
    }
    EXPECT_EQ(silent, 0);
    EXPECT_LE(max_wait, row.max_wait_ms) << "a packet's first chunk waited this long (ms)";
    engine->OnReceivedAudioEnded(stream);
  }
}

// Every process's end printed two ERROR lines: the voice engine stops playout when it goes,
// and the module's end then called stopping what no longer ran a failure.
TEST_F(VoiceEngineTest, ANormalEndLogsNoError) {
  auto recorder = common_utils::testing::LogRecorder::install();
  auto speaker = module->CreateSpeakerDevice("spk", 48000, 1, false).value();
  auto mic = module->CreateMicrophoneDevice("mic", 48000, 1, true).value();
  ASSERT_EQ(module->SetPlayoutDevice("spk"), 0);
  ASSERT_EQ(module->SetRecordingDevice("mic"), 0);
  engine.reset();
  EXPECT_EQ(module->Terminate(), 0);
  common_utils::log::set_subscriber(nullptr);
  for (const auto& record : recorder->records())
    EXPECT_NE(record.level, common_utils::log::Level::Error)
        << record.target << ": " << record.message;
}

TEST_F(VoiceEngineTest, TheSelectedMicrophoneFeedsTheRecordingSource) {
  class Sink : public webrtc::AudioTrackSinkInterface {
   public:
    void OnData(const webrtc::AudioChunk& chunk) override {
      chunks.push({chunk.samples[0], chunk.frames, chunk.sample_rate});
    }
    CppQueue<std::tuple<std::int16_t, std::size_t, int>> chunks;
  } sink;
  auto mic = module->CreateMicrophoneDevice("mic", 16000, 1, false).value();
  EXPECT_FALSE(module->Recording());
  ASSERT_EQ(module->SetRecordingDevice("mic"), 0);
  auto source = engine->CreateAudioSource();
  EXPECT_TRUE(module->Recording()) << "asking for the source starts the selected microphone";
  source->AddSink(&sink);
  std::vector<std::int16_t> samples(160, 77);
  ASSERT_TRUE(mic->WriteFrames(samples.data(), 320, 160, 0, nullptr, nullptr).ok());
  bool heard = false;
  while (auto chunk = sink.chunks.blocking_pop_for(10000)) {
    EXPECT_EQ(std::get<1>(*chunk), 160U);
    EXPECT_EQ(std::get<2>(*chunk), 16000);
    if (std::get<0>(*chunk) == 77) {
      heard = true;
      break;
    }
  }
  EXPECT_TRUE(heard);
  source->RemoveSink(&sink);
}

}  // namespace
}  // namespace ploxa::devices
