// The host boundary of the audio device layer: the cost of one 10 ms chunk written into a
// virtual microphone and of one read from a virtual speaker (48 kHz stereo).
//
// The write is non-blocking: what is measured is the host's call (cutting, copying and
// queueing the chunk), not the 10 ms the paced sender then spends on it. The read is blocking
// and finds its block already converted (the proxy's work is not the host's): it measures the
// hand-over to the speaker's thread, the copy and the wake-up of the reader.
#include <benchmark/benchmark.h>

#include <vector>

#include "ploxa/devices/audio_device_module.h"

namespace ploxa::devices {
namespace {

void ignore_completion(void*, std::uint64_t, std::size_t) {}

void BM_VirtualMicrophoneWrite10ms(benchmark::State& state) {
  AudioDeviceBuffer buffer;
  auto mic = PloxaVirtualMicrophoneDevice::Create("mic", 48000, 2, true, &buffer).value();
  mic->Start();
  std::vector<std::int16_t> chunk(960, 100);
  for (auto _ : state) {
    auto taken =
        mic->WriteFrames(chunk.data(), chunk.size() * 2, 480, 1, ignore_completion, nullptr);
    benchmark::DoNotOptimize(taken);
  }
  mic->Stop();  // drops what is still queued
}
// Each write queues 10 ms for the paced sender: bounded so the queue stays small.
BENCHMARK(BM_VirtualMicrophoneWrite10ms)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly();

void BM_VirtualSpeakerRead10ms(benchmark::State& state) {
  auto speaker = PloxaVirtualSpeakerDevice::Create("spk", 48000, 2, false).value();
  speaker->Start();
  std::vector<std::int16_t> block(960, 100);
  std::vector<std::int16_t> out(960);
  for (auto _ : state) {
    state.PauseTiming();
    speaker->OnAudioFrames(block.data(), 480, 48000, 2);
    state.ResumeTiming();
    auto read = speaker->ReadAudioFramesBlock(out.data(), out.size() * 2, 480);
    benchmark::DoNotOptimize(read);
  }
  speaker->Stop();
}
BENCHMARK(BM_VirtualSpeakerRead10ms)->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly();

// The proxy thread's share per 10 ms, for reference: 192 kHz stereo into a 48 kHz speaker.
void BM_VirtualSpeakerConvert10ms(benchmark::State& state) {
  auto speaker = PloxaVirtualSpeakerDevice::Create("spk", 48000, 2, false).value();
  std::vector<std::int16_t> block(3840, 100);
  for (auto _ : state) speaker->OnAudioFrames(block.data(), 1920, 192000, 2);
}
BENCHMARK(BM_VirtualSpeakerConvert10ms);

}  // namespace
}  // namespace ploxa::devices

BENCHMARK_MAIN();
