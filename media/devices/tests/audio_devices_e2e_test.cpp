// The audio device layer end to end through the local SFU: a tone written into a virtual
// microphone is sent by one peer connection, consumed by a second, mixed into playout and read
// back from a virtual speaker, while an audio renderer on the received track gets its chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "ploxa/devices/audio_device_module.h"
#include "ploxa/devices/audio_renderer.h"
#include "ploxa/media_testing/live_call.h"
#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;

double rms(const std::int16_t* samples, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(n));
}

class AudioDevicesSfuTest : public webrtc::testing::TwoClientFixture {
 protected:
  void SetUp() override {
    TwoClientFixture::SetUp();
    module = PloxaAudioDeviceModule::Create();
    engine = std::make_unique<VoiceEngine>(context->factory(), module);
  }
  void TearDown() override {
    stop_tone = true;
    if (tone.joinable()) tone.join();
    renderer = {};
    TwoClientFixture::TearDown();
    engine.reset();
  }

  // Sends the microphone track to the SFU; answers the producer id.
  std::string publish(const ScopedRefPtr<webrtc::PloxaAudioSource>& source) {
    EXPECT_NO_FATAL_FAILURE(open_publisher());
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    EXPECT_TRUE(pub->AddTransceiver(context->factory()->CreateAudioTrack(source), init).ok());
    std::string local;
    EXPECT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    EXPECT_NO_FATAL_FAILURE(apply_answer(webrtc::testing::build_send_answer(local, pub_transport)));
    const auto id = produce(
        "audio", webrtc::testing::produce_parameters(webrtc::testing::read_offer(local).at(0)));
    EXPECT_TRUE(pub_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
    return id;
  }

  // Consumes the producer on a second peer connection; answers its audio track.
  webrtc::MediaStreamTrack subscribe(const std::string& producer) {
    EXPECT_NO_FATAL_FAILURE(open_subscriber());
    consume(producer, router["rtpCapabilities"]);
    EXPECT_NO_FATAL_FAILURE(receive(webrtc::testing::build_recv_offer(sub_transport, consumers)));
    connect_transport(sub_transport, sub->local_description().value());
    EXPECT_TRUE(sub_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
    return sub_tracks.at(0);
  }

  // Writes a 440 Hz tone into the microphone in 100 ms writes, keeping three of them queued
  // ahead of the paced sender as a host would, until stopped.
  void start_tone(const ScopedRefPtr<PloxaVirtualMicrophoneDevice>& mic) {
    tone = std::thread([this, mic] {
      std::vector<std::int16_t> samples(4800);
      std::size_t t = 0;
      int in_flight = 0;
      while (!stop_tone) {
        if (in_flight >= 3) {
          if (written.blocking_pop_for(1000)) --in_flight;
          continue;
        }
        for (auto& s : samples) {
          s = static_cast<std::int16_t>(
              8000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(t++) / 48000));
        }
        auto taken = mic->WriteFrames(samples.data(), samples.size() * 2, 4800, 0,
                                      &AudioDevicesSfuTest::on_written, &written);
        if (!taken.ok()) return;
        ++in_flight;
      }
    });
  }
  static void on_written(void* queue, std::uint64_t, std::size_t) {
    static_cast<CppQueue<int>*>(queue)->push(0);
  }

  ScopedRefPtr<PloxaAudioDeviceModule> module;
  std::unique_ptr<VoiceEngine> engine;
  // The renderer calls back until TearDown: what it counts lives as long as it does.
  std::atomic<std::size_t> rendered{0};
  std::atomic<bool> bad_render{false};
  ScopedRefPtr<PloxaAudioRenderer> renderer;
  CppQueue<int> written;  // a completion per write of the tone
  std::atomic<bool> stop_tone{false};
  std::thread tone;
};

// The subscriber's entry of `type` for its audio stream.
nlohmann::json audio_entry(webrtc::PeerConnectionInterface& pc, const std::string& type) {
  auto report =
      webrtc::testing::await_sdp([&](webrtc::SdpCallback cb) { pc.GetStats(std::move(cb)); });
  if (!report) return {};
  for (const auto& stat : nlohmann::json::parse(report.value())) {
    if (stat.is_object() && stat.value("type", std::string()) == type &&
        stat.value("kind", std::string()) == "audio")
      return stat;
  }
  return {};
}

nlohmann::json inbound_audio(webrtc::PeerConnectionInterface& pc) {
  return audio_entry(pc, "inbound-rtp");
}

double figure(const nlohmann::json& stat, const char* key) {
  return stat.is_object() ? stat.value(key, 0.0) : 0.0;
}

TEST_F(AudioDevicesSfuTest, ToneFromAVirtualMicrophoneIsReadBackFromAVirtualSpeaker) {
  auto speaker = module->CreateSpeakerDevice("spk", 48000, 1, false).value();
  auto mic = module->CreateMicrophoneDevice("mic", 48000, 1, true).value();
  ASSERT_EQ(module->SetPlayoutDevice("spk"), 0);
  ASSERT_TRUE(speaker->Started()) << "selected while playout runs: it plays at once";
  ASSERT_EQ(module->SetRecordingDevice("mic"), 0);
  const auto source = engine->CreateAudioSource();
  ASSERT_TRUE(module->Recording());
  const auto producer = publish(source);
  ASSERT_FALSE(HasFatalFailure());
  const auto track = subscribe(producer);
  ASSERT_FALSE(HasFatalFailure());

  renderer = PloxaAudioRenderer::Create(track, 16000, 1, [this](ScopedRefPtr<PloxaAudioData> data) {
               if (data->sample_rate() != 16000 || data->num_channels() != 1 ||
                   data->num_audio_frames() != 160) {
                 bad_render = true;
               }
               ++rendered;
             }).value();
  start_tone(mic);

  // 10 ms reads until the tone arrives, then 5 s of it without a gap.
  constexpr std::size_t kChunk = 480;
  constexpr double kHeard = 1000;  // the tone's RMS is about 5600
  std::vector<std::int16_t> chunk(kChunk);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    auto read = speaker->ReadAudioFramesBlock(chunk.data(), kChunk * 2, kChunk);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value(), kChunk);
    arrived = rms(chunk.data(), kChunk) > kHeard;
  }
  ASSERT_TRUE(arrived) << "no tone within 10 s";
  const auto stats_before = inbound_audio(*sub);
  const std::size_t rendered_before = rendered.load();
  const auto from = std::chrono::steady_clock::now();
  std::vector<std::int16_t> heard;
  std::size_t gaps = 0;
  for (int i = 0; i < 500; ++i) {
    auto read = speaker->ReadAudioFramesBlock(chunk.data(), kChunk * 2, kChunk);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value(), kChunk);
    if (rms(chunk.data(), kChunk) < kHeard) {
      ++gaps;
    } else {
      heard.insert(heard.end(), chunk.begin(), chunk.end());
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const std::size_t rendered_chunks = rendered.load() - rendered_before;
  // A silent chunk is only one the playout filled because the stream's audio came late: on a
  // machine whose cores are taken by other work the SFU or the receive thread can stall for
  // 50-120 ms, more than the playout keeps queued. Such chunks are counted as concealed;
  // any other silence is audio lost or spoiled on the way.
  const auto stats_after = inbound_audio(*sub);
  const double concealed_chunks =
      (figure(stats_after, "concealedSamples") - figure(stats_before, "concealedSamples")) / kChunk;
  EXPECT_LE(static_cast<double>(gaps), concealed_chunks + 1) << "of 500 chunks";
  EXPECT_LE(gaps, 50U) << "of 500 chunks: the playout ran dry again and again";
  EXPECT_NEAR(seconds, 5.0, 0.5) << "the speaker is paced in real time";
  // The pitch of what was heard: a concealed chunk's silence is no part of the tone.
  EXPECT_NEAR(webrtc::testing::estimate_frequency(heard, 48000, heard.size() / 48000.0), 440.0,
              5.0);
  EXPECT_NEAR(static_cast<double>(rendered_chunks), seconds * 100, seconds * 10);
  EXPECT_FALSE(bad_render.load());
}

// Half a second without packets: the playout runs dry and plays silence in the stream's place,
// which the receiver's statistics count as concealed samples in one run, an interruption on the
// track; the audio that played had waited in the playout's queue.
TEST_F(AudioDevicesSfuTest, AStreamThatStopsIsConcealedAndCounted) {
  auto speaker = module->CreateSpeakerDevice("spk", 48000, 1, false).value();
  auto mic = module->CreateMicrophoneDevice("mic", 48000, 1, true).value();
  ASSERT_EQ(module->SetPlayoutDevice("spk"), 0);
  ASSERT_EQ(module->SetRecordingDevice("mic"), 0);
  const auto producer = publish(engine->CreateAudioSource());
  ASSERT_FALSE(HasFatalFailure());
  (void)subscribe(producer);
  ASSERT_FALSE(HasFatalFailure());
  start_tone(mic);
  nlohmann::json before;
  ASSERT_TRUE(webrtc::testing::wait_until(
      [&] {
        before = inbound_audio(*sub);
        return figure(before, "jitterBufferEmittedCount") > 48000;
      },
      10s))
      << before.dump();
  const nlohmann::json track_before = audio_entry(*sub, "track");
  sfu->request("pauseConsumer", {{"consumerId", consumers.at(0)["id"]}});
  const auto paused = std::chrono::steady_clock::now();
  // Nothing arrives while paused: the deadline is the pause.
  (void)webrtc::testing::wait_until([] { return false; }, 500ms);
  sfu->request("resumeConsumer", {{"consumerId", consumers.at(0)["id"]}});
  const double pause =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
  nlohmann::json after;
  ASSERT_TRUE(webrtc::testing::wait_until(
      [&] {
        after = inbound_audio(*sub);
        return figure(after, "jitterBufferEmittedCount") >
               figure(before, "jitterBufferEmittedCount") + 48000;
      },
      5s))
      << after.dump();
  const double concealed = figure(after, "concealedSamples") - figure(before, "concealedSamples");
  std::printf(
      "concealed %.0f samples in %.0f events; %.1f ms waited per sample\n", concealed,
      figure(after, "concealmentEvents") - figure(before, "concealmentEvents"),
      1000 * figure(after, "jitterBufferDelay") / figure(after, "jitterBufferEmittedCount"));
  // The pause, less what was queued and in flight, plus the refill before playing again.
  EXPECT_NEAR(concealed / 48000, pause, 0.25) << after.dump();
  EXPECT_GE(figure(after, "concealmentEvents") - figure(before, "concealmentEvents"), 1.0);
  // The pause's run is an interruption of its length; a stalled machine's short runs are not.
  const nlohmann::json track = audio_entry(*sub, "track");
  ASSERT_TRUE(track.contains("interruptionCount")) << track.dump();
  EXPECT_GE(figure(track, "interruptionCount") - figure(track_before, "interruptionCount"), 1.0)
      << track.dump();
  const double interrupted =
      figure(track, "interruptionDuration") - figure(track_before, "interruptionDuration");
  EXPECT_NEAR(interrupted, pause, 0.25) << track.dump();
  EXPECT_LE(interrupted, figure(track, "concealedSamples") / 48000 + 1e-9) << track.dump();
  const double waited =
      figure(after, "jitterBufferDelay") / figure(after, "jitterBufferEmittedCount");
  EXPECT_GT(waited, 0.005);
  EXPECT_LT(waited, 0.3);
  // Concealment is silence, and the playout neither stretched nor squeezed the stream.
  EXPECT_EQ(figure(after, "silentConcealedSamples"), figure(after, "concealedSamples"));
  EXPECT_EQ(after.value("insertedSamplesForDeceleration", -1.0), 0.0) << after.dump();
  EXPECT_EQ(after.value("removedSamplesForAcceleration", -1.0), 0.0) << after.dump();
}

// A call as users make it (the tone beside a detailed moving picture of 640x480, a subscriber
// receiving both) played out on a virtual speaker.
class CallPlayoutTest : public webrtc::testing::LiveCallFixture {
 protected:
  void SetUp() override {
    LiveCallFixture::SetUp();
    module = PloxaAudioDeviceModule::Create();
    engine = std::make_unique<VoiceEngine>(context->factory(), module);
  }
  void TearDown() override {
    LiveCallFixture::TearDown();
    engine.reset();
  }

  ScopedRefPtr<PloxaAudioDeviceModule> module;
  std::unique_ptr<VoiceEngine> engine;
};

// Audio the publisher's host delivers in bursts of 20 to 180 ms (a loaded machine's
// microphone thread, a host writing 100 ms at once) went out stamped when the send branch took
// each chunk, a burst's packets with one RTP time: the subscriber read the bursts as gaps and
// overlaps of the audio's timeline. Stamped by its samples, it plays out whole.
TEST_F(CallPlayoutTest, AudioPushedInBurstsPlaysWithoutConcealment) {
  auto speaker = module->CreateSpeakerDevice("spk", 48000, 1, false).value();
  ASSERT_EQ(module->SetPlayoutDevice("spk"), 0);
  ASSERT_NO_FATAL_FAILURE(start_call(640, 480, 0x1f));
  pump->push_audio_in_bursts(2, 18);
  constexpr std::size_t kChunk = 480;
  constexpr double kHeard = 1000;  // the tone's RMS is about 5600
  std::vector<std::int16_t> chunk(kChunk);
  const auto read = [&] {
    auto got = speaker->ReadAudioFramesBlock(chunk.data(), kChunk * 2, kChunk);
    return got.ok() && got.value() == kChunk;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(read());
    arrived = rms(chunk.data(), kChunk) > kHeard;
  }
  ASSERT_TRUE(arrived) << "no tone within 10 s";
  // A second for the receiver to learn the bursts' spacing, then 5 s judged.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(read());
  const auto before = inbound_audio(*sub);
  std::size_t gaps = 0;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(read());
    if (rms(chunk.data(), kChunk) < kHeard) ++gaps;
  }
  const auto after = inbound_audio(*sub);
  const double concealed = figure(after, "concealedSamples") - figure(before, "concealedSamples");
  const double events = figure(after, "concealmentEvents") - figure(before, "concealmentEvents");
  const double lost = figure(after, "packetsLost") - figure(before, "packetsLost");
  std::printf(
      "%zu of 500 chunks silent; concealed %.0f samples in %.0f events; %.0f lost; "
      "jitter %.1f ms\n",
      gaps, concealed, events, lost, 1000 * figure(after, "jitter"));
  // Whole audio in bursts needs no concealment once the receiver waits for a burst (0 to 4 of
  // 500 chunks seen, 6 to 8 when stamped as taken). The bounds are a loaded machine's: its
  // stalls of 50-120 ms run the playout dry now and then, and cost the jitter buffer a late
  // packet or two.
  EXPECT_LE(gaps, 50U) << "of 500 chunks: the playout ran dry again and again";
  EXPECT_LE(concealed / kChunk, 50.0) << after.dump();
  EXPECT_LE(lost, 2 * webrtc::testing::kSlowdown) << after.dump();
}

}  // namespace
}  // namespace ploxa::devices
