// What microphone processing costs a call: one 10 ms chunk (48 kHz mono, a tone under noise)
// through a user-media track's source, with the processing the constraints ask for, and, with
// echo cancellation, one 10 ms chunk of the speaker's playout as its reference. The time per
// chunk over 10 ms is the share of a core the processing adds to one audio call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "ploxa/devices/user_media.h"

namespace ploxa::devices {
namespace {

class CountingSink final : public webrtc::AudioTrackSinkInterface {
 public:
  void OnData(const webrtc::AudioChunk& chunk) override {
    benchmark::DoNotOptimize(chunk.samples[0]);
  }
};

std::vector<std::int16_t> noisy_tone(std::size_t samples) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1000);
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<std::int16_t>(
        8000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000) +
        noise(random));
  }
  return out;
}

// state.range(0): bit 0 echo cancellation, bit 1 gain control, bit 2 noise suppression.
void BM_MicrophoneChunk10ms(benchmark::State& state) {
  AudioProcessingOptions options;
  options.echo_cancellation = (state.range(0) & 1) != 0;
  options.auto_gain_control = (state.range(0) & 2) != 0;
  options.noise_suppression = (state.range(0) & 4) != 0;
  auto recording = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
  auto played = webrtc::make_ref_counted<webrtc::PloxaAudioSource>();
  auto source = webrtc::make_ref_counted<MicrophoneTrackSource>(options, recording, played);
  CountingSink sink;
  source->AddSink(&sink);
  const auto audio = noisy_tone(48000 * 10);
  std::size_t at = 0;
  for (auto _ : state) {
    webrtc::AudioChunk chunk;
    chunk.samples = audio.data() + at;
    chunk.frames = 480;
    chunk.sample_rate = 48000;
    chunk.channels = 1;
    if (options.echo_cancellation) played->PushAudio(chunk);
    recording->PushAudio(chunk);
    at = (at + 480) % audio.size();
  }
  source->RemoveSink(&sink);
}
BENCHMARK(BM_MicrophoneChunk10ms)
    ->ArgName("processing")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(7)
    ->Iterations(3000)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace ploxa::devices
BENCHMARK_MAIN();
