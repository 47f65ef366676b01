// Microphone processing through the local SFU: two user-media tracks on one virtual
// microphone, one asking for the processing under test and one without, are sent by one peer
// connection and received by a second; what arrives of each is compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

#include "ploxa/devices/device_manager.h"
#include "ploxa/devices/user_media.h"
#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/media_testing/two_clients.h"

namespace ploxa::devices {
namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kChunk = kRate / 100;

// The level of each 10 ms of a received track, in dBFS.
class LevelRecorder final : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const webrtc::AudioChunk& chunk) override {
    double sum = 0;
    const std::size_t n = chunk.frames * chunk.channels;
    for (std::size_t i = 0; i < n; ++i)
      sum += static_cast<double>(chunk.samples[i]) * chunk.samples[i];
    const double rms = std::sqrt(sum / static_cast<double>(n)) / 32768.0;
    std::lock_guard lock(mutex_);
    levels_.push_back(20 * std::log10(std::max(rms, 1e-7)));
    changed_.notify_all();
  }
  // The levels of chunks `from` to `from + count` of the recording; empty past the deadline.
  std::vector<double> range(std::size_t from, std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 20s, [&] { return levels_.size() >= from + count; })) return {};
    return {levels_.begin() + static_cast<std::ptrdiff_t>(from),
            levels_.begin() + static_cast<std::ptrdiff_t>(from + count)};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> levels_;
};

// The level below which `share` of the chunks lie.
double percentile(std::vector<double> levels, double share) {
  std::sort(levels.begin(), levels.end());
  return levels.at(static_cast<std::size_t>(share * static_cast<double>(levels.size() - 1)));
}

// Writes 100 ms blocks made by `make` into a writer, keeping three queued ahead of its
// paced sender as a host would, until stopped.
class PacedWriter {
 public:
  using Write = std::function<bool(const std::vector<std::int16_t>&, CppQueue<int>*)>;
  PacedWriter(std::function<void(std::vector<std::int16_t>&, std::size_t)> make, Write write)
      : thread_([this, make = std::move(make), write = std::move(write)] {
          std::vector<std::int16_t> block(kChunk * 10);
          std::size_t t = 0;
          while (!stop_) {
            if (in_flight_ >= 3) {
              if (done_.blocking_pop_for(1000)) --in_flight_;
              continue;
            }
            make(block, t);
            t += block.size();
            if (!write(block, &done_)) return;
            ++in_flight_;
          }
        }) {}
  // The microphone still holds the blocks in flight, each with a pointer to `done_` for its
  // completion: they are waited for before the queue goes.
  ~PacedWriter() {
    stop_ = true;
    thread_.join();
    for (; in_flight_ > 0; --in_flight_) {
      if (!done_.blocking_pop_for(5000)) {
        ADD_FAILURE() << in_flight_ << " written blocks never completed";
        std::abort();
      }
    }
  }
  static void on_written(void* queue, std::uint64_t, std::size_t) {
    static_cast<CppQueue<int>*>(queue)->push(0);
  }

 private:
  std::atomic<bool> stop_{false};
  CppQueue<int> done_;
  int in_flight_ = 0;  // the writing thread's, then the destructor's once it is joined
  std::thread thread_;
};

// A 440 Hz tone in bursts of 300 ms with 300 ms pauses, as speech comes.
double tone_burst(std::size_t t, double amplitude) {
  const bool on = (t / (kRate * 3 / 10)) % 2 == 0;
  return on ? amplitude * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(t) / kRate)
            : 0.0;
}

std::int16_t to_sample(double value) {
  return static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
}

class AudioProcessingSfuTest : public webrtc::testing::TwoClientFixture {
 protected:
  void SetUp() override {
    TwoClientFixture::SetUp();
    manager = PloxaDeviceManager::Create();
    ASSERT_NE(manager->CreateAudioDeviceModule(context->factory()), nullptr);
    mic = manager->CreateMicrophoneDevice("mic", kRate, 1, true).value();
  }
  void TearDown() override {
    writers.clear();
    for (std::size_t i = 0; i < recorders.size() && i < sub_tracks.size(); ++i)
      static_cast<webrtc::AudioTrack*>(sub_tracks[i].get())->RemoveSink(&recorders[i]);
    TwoClientFixture::TearDown();
    streams.clear();
    manager = {};
  }

  // The source of a user-media track on the microphone, with `processing` ("noiseSuppression",
  // ...) asked for, or none.
  webrtc::ScopedRefPtr<webrtc::PloxaAudioSource> microphone(const std::string& processing = {}) {
    std::string constraints = R"({"audio":{"deviceId":{"exact":"mic"})";
    if (!processing.empty()) constraints += ",\"" + processing + R"(":{"exact":true})";
    constraints += "}}";
    auto stream = webrtc_ploxa_device_manager_get_user_media(
        manager.get(), context->factory().get(), constraints.c_str());
    streams.push_back(stream);
    const auto tracks = stream->get_audio_tracks();
    EXPECT_EQ(tracks.size(), 1U) << constraints;
    if (tracks.empty()) return {};
    return static_cast<webrtc::AudioTrack*>(tracks[0].get())->source();
  }

  // Sends one track per source, receives them all; `recorders[i]` hears source i.
  void call(const std::vector<webrtc::ScopedRefPtr<webrtc::PloxaAudioSource>>& sent) {
    ASSERT_NO_FATAL_FAILURE(open_publisher());
    webrtc::RtpTransceiverInit init;
    init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
    for (const auto& source : sent)
      ASSERT_TRUE(pub->AddTransceiver(context->factory()->CreateAudioTrack(source), init).ok());
    std::string local;
    ASSERT_NO_FATAL_FAILURE(offer(local));
    connect_transport(pub_transport, local);
    ASSERT_NO_FATAL_FAILURE(apply_answer(webrtc::testing::build_send_answer(local, pub_transport)));
    const auto sections = webrtc::testing::read_offer(local);
    std::vector<std::string> producers;
    for (std::size_t i = 0; i < sent.size(); ++i)
      producers.push_back(produce("audio", webrtc::testing::produce_parameters(sections.at(i))));
    ASSERT_TRUE(pub_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
    ASSERT_NO_FATAL_FAILURE(open_subscriber());
    for (const auto& producer : producers) consume(producer, router["rtpCapabilities"]);
    ASSERT_NO_FATAL_FAILURE(receive(webrtc::testing::build_recv_offer(sub_transport, consumers)));
    connect_transport(sub_transport, sub->local_description().value());
    ASSERT_TRUE(sub_observer.wait_for(webrtc::PeerConnectionState::kConnected, 5s));
    ASSERT_EQ(sub_tracks.size(), sent.size());
    recorders = std::vector<LevelRecorder>(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
      static_cast<webrtc::AudioTrack*>(sub_tracks[i].get())->AddSink(&recorders[i]);
  }

  // Writes `make`'s blocks into the virtual microphone until TearDown.
  void feed_microphone(std::function<void(std::vector<std::int16_t>&, std::size_t)> make) {
    writers.push_back(std::make_unique<PacedWriter>(
        std::move(make), [this](const std::vector<std::int16_t>& block, CppQueue<int>* done) {
          return mic
              ->WriteFrames(block.data(), block.size() * 2, block.size(), 0,
                            &PacedWriter::on_written, done)
              .ok();
        }));
  }

  webrtc::ScopedRefPtr<PloxaDeviceManager> manager;
  ScopedRefPtr<PloxaVirtualMicrophoneDevice> mic;
  std::vector<webrtc::MediaStream> streams;
  std::vector<LevelRecorder> recorders;
  std::vector<std::unique_ptr<PacedWriter>> writers;
};

TEST_F(AudioProcessingSfuTest, NoiseSuppressionLowersTheNoiseFloorUnderATone) {
  ASSERT_NO_FATAL_FAILURE(call({microphone("noiseSuppression"), microphone()}));
  // -30 dBFS of noise under a -8 dBFS tone.
  feed_microphone([random = std::mt19937(55), noise = std::normal_distribution<double>(0, 1000)](
                      std::vector<std::int16_t>& block, std::size_t t) mutable {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = to_sample(tone_burst(t + i, 13000) + noise(random));
  });
  // The suppressor learns the noise over the first second or two.
  const auto on = recorders[0].range(300, 300);
  const auto off = recorders[1].range(300, 300);
  ASSERT_FALSE(on.empty());
  ASSERT_FALSE(off.empty());
  const double floor_reduction = percentile(off, 0.2) - percentile(on, 0.2);
  const double tone_change = percentile(on, 0.9) - percentile(off, 0.9);
  std::printf("noise floor %.1f dB -> %.1f dB (%.1f dB lower); tone %+.1f dB\n",
              percentile(off, 0.2), percentile(on, 0.2), floor_reduction, tone_change);
  EXPECT_GT(floor_reduction, 8.0);
  EXPECT_GT(tone_change, -3.0) << "the tone stays";
}

TEST_F(AudioProcessingSfuTest, GainControlRaisesAQuietInput) {
  ASSERT_NO_FATAL_FAILURE(call({microphone("autoGainControl"), microphone()}));
  feed_microphone([](std::vector<std::int16_t>& block, std::size_t t) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = to_sample(tone_burst(t + i, 330));
  });
  // The gain climbs over a few seconds.
  const auto on = recorders[0].range(400, 200);
  const auto off = recorders[1].range(400, 200);
  ASSERT_FALSE(on.empty());
  ASSERT_FALSE(off.empty());
  const double gain = percentile(on, 0.9) - percentile(off, 0.9);
  std::printf("tone %.1f dBFS -> %.1f dBFS (%+.1f dB)\n", percentile(off, 0.9), percentile(on, 0.9),
              gain);
  EXPECT_GT(gain, 10.0);
}

TEST_F(AudioProcessingSfuTest, EchoCancellationRemovesWhatTheSpeakerPlaysBack) {
  // The far end: noise shaped like speech, on a track of its own that the speaker plays.
  auto speaker = manager->CreateSpeakerDevice("spk", kRate, 1, false).value();
  ASSERT_TRUE(manager->SelectSpeakerDevice("spk"));
  auto far_end = PloxaAudioSource::Create();
  ASSERT_NO_FATAL_FAILURE(call({far_end->source(), microphone("echoCancellation"), microphone()}));
  // Only the far end plays: the microphone tracks are heard by their recorders alone.
  sub_tracks[1]->set_enabled(false);
  sub_tracks[2]->set_enabled(false);
  writers.push_back(std::make_unique<PacedWriter>(
      [random = std::mt19937(55), noise = std::normal_distribution<double>(0, 6000)](
          std::vector<std::int16_t>& block, std::size_t t) mutable {
        for (std::size_t i = 0; i < block.size(); ++i) {
          const double envelope =
              0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.0 * static_cast<double>(t + i) / kRate);
          block[i] = to_sample(envelope * noise(random));
        }
      },
      [far_end](const std::vector<std::int16_t>& block, CppQueue<int>* done) {
        return far_end
            ->WriteFramesPaced(reinterpret_cast<const std::uint8_t*>(block.data()),
                               block.size() * 2, 16, kRate, 1, block.size(), 0,
                               &PacedWriter::on_written, done)
            .ok();
      }));
  // The room: what the speaker plays reaches the microphone at half its level.
  std::atomic<bool> stop{false};
  std::thread room([&] {
    std::vector<std::int16_t> chunk(kChunk);
    while (!stop) {
      if (!speaker->ReadAudioFramesBlock(chunk.data(), kChunk * 2, kChunk).ok()) return;
      for (auto& s : chunk) s = static_cast<std::int16_t>(s / 2);
      (void)mic->WriteFrames(chunk.data(), kChunk * 2, kChunk, 0, nullptr, nullptr);
    }
  });
  const auto on = recorders[1].range(400, 300);
  const auto off = recorders[2].range(400, 300);
  stop = true;
  room.join();
  ASSERT_FALSE(on.empty());
  ASSERT_FALSE(off.empty());
  const double reduction = percentile(off, 0.5) - percentile(on, 0.5);
  std::printf("echo %.1f dBFS -> %.1f dBFS (%.1f dB lower)\n", percentile(off, 0.5),
              percentile(on, 0.5), reduction);
  EXPECT_GT(percentile(off, 0.5), -40.0) << "the echo reaches the microphone";
  EXPECT_GT(reduction, 10.0);
}

}  // namespace
}  // namespace ploxa::devices
