#include <algorithm>
#include <array>
#include <deque>
#include <limits>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/devices/audio_device_module.h"
#include "resampler.h"

namespace ploxa::devices {
namespace {

constexpr const char* kVoiceEngineLog = "ploxa_devices::voice_engine";
// A stream starts playing (and starts again after running dry) once this much is queued:
// received chunks come two at a time (20 ms packets), the playout pull every 10 ms.
constexpr std::size_t kStartChunks = 3;
// Beyond this much queued, the oldest audio goes: latency stays bounded.
constexpr std::size_t kMaxChunks = 25;
// The queue is judged over windows of this many pulls (half a second).
constexpr std::size_t kWindowPulls = 50;
// What the queue held at its lowest over the last windows was delay no delivery needed: it
// goes, oldest audio first, down to a cushion. One window is forgiven: the slack a single late
// stretch left behind (the audio that piled up while the stream sat out) goes at the next
// window's end, while late stretches that recur within the remembered span keep theirs.
constexpr std::size_t kRememberedWindows = 8;
// The cushion at the queue's lowest point: one chunk, two for a new stream's first remembered
// span, and one more for each further remembered window in which the stream ran dry.
constexpr std::size_t kCushionChunks = 1;
constexpr std::size_t kMaxCushionChunks = 4;

}  // namespace

struct VoiceEngine::Stream {
  std::uint32_t rate = 0;
  std::size_t channels = 0;
  std::deque<std::int16_t> samples;
  bool waiting = true;
  // The fewest chunks left after a pull in this window, and the pulls counted.
  std::size_t lowest = std::numeric_limits<std::size_t>::max();
  std::size_t pulls = 0;
  // The lowest of the last windows, as many as `windows` counts, in a ring; a window that ended
  // with the stream running dry is marked, its low 0.
  std::array<std::size_t, kRememberedWindows> lows{};
  std::array<bool, kRememberedWindows> dry{};
  std::size_t windows = 0;
  std::size_t sat_out = 0;  // pulls the stream played silence since it last ran dry
  Resampler resampler;
  // What the receiver's statistics learn of the playout: none for a stream of no receiver.
  std::shared_ptr<webrtc::PlayoutCounters> counters;
  bool played = false;  // silence before the first audio is not concealment
  std::vector<std::int16_t> chunk;

  // 10 ms of a stream that had played went out as silence: the queue had run dry.
  void count_concealed(std::size_t frames) {
    if (counters && played) counters->on_concealed(frames, rate);
  }
  // A chunk leaves the queue. Its wait is estimated from the queue's depth (chunk included):
  // in a queue drained at the playout's pace, audio waits about as long as what is ahead of it
  // takes to play.
  void count_emitted(std::size_t frames) {
    played = true;
    if (!counters || rate == 0 || channels == 0) return;
    counters->on_emitted(frames, static_cast<double>(samples.size() / channels) / rate);
  }
  std::vector<std::int16_t> remixed;

  std::size_t remembered() const { return std::min(windows, kRememberedWindows); }
  std::size_t cushion() const {
    const auto dries = static_cast<std::size_t>(
        std::count(dry.begin(), dry.begin() + static_cast<std::ptrdiff_t>(remembered()), true));
    const std::size_t first = windows < kRememberedWindows ? 1 : 0;
    return std::min(kCushionChunks + first + (dries > 1 ? dries - 1 : 0), kMaxCushionChunks);
  }
  // After a pull: what the queue kept at its lowest over the remembered windows but one,
  // beyond the cushion, is cut, oldest audio first.
  void drain(std::size_t chunk_samples) {
    lowest = std::min(lowest, samples.size() / chunk_samples);
    if (++pulls < kWindowPulls) return;
    end_window(lowest, false);
    std::array<std::size_t, kRememberedWindows> sorted = lows;
    const std::size_t count = remembered();
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
    const std::size_t low = sorted[count > 1 ? 1 : 0];
    const std::size_t keep = cushion();
    if (low <= keep) return;
    const std::size_t excess = low - keep;
    samples.erase(samples.begin(),
                  samples.begin() + static_cast<std::ptrdiff_t>(excess * chunk_samples));
    for (std::size_t i = 0; i < count; ++i) {
      if (!dry[i]) lows[i] -= std::min(lows[i], excess);
    }
  }
  // A stream that ran dry needed all it had: its window stays marked while remembered.
  void ran_dry() {
    end_window(0, true);
    sat_out = 1;
  }
  // Each pull the stream sits out after running dry puts the audio a chunk further behind the
  // playout: the windows before held that much more, measured as the queue stands now.
  void sit_out() {
    if (played) ++sat_out;
  }
  void play_again() {
    for (std::size_t i = 0; i < remembered(); ++i) {
      if (!dry[i]) lows[i] += sat_out;
    }
    sat_out = 0;
  }
  void end_window(std::size_t low, bool ran_dry) {
    lows[windows % kRememberedWindows] = low;
    dry[windows++ % kRememberedWindows] = ran_dry;
    lowest = std::numeric_limits<std::size_t>::max();
    pulls = 0;
  }
};

VoiceEngine::VoiceEngine(webrtc::PeerConnectionFactory factory,
                         ScopedRefPtr<PloxaAudioDeviceModule> module)
    : factory_(std::move(factory)), module_(std::move(module)) {
  module_->RegisterAudioCallback(this);
  module_->Init();
  factory_->SetReceivedAudioObserver(this);
  module_->InitPlayout();
  module_->StartPlayout();
}

VoiceEngine::~VoiceEngine() {
  factory_->SetReceivedAudioObserver(nullptr);
  module_->StopPlayout();
  if (module_->Recording()) module_->StopRecording();
  module_->RegisterAudioCallback(nullptr);
}

void VoiceEngine::RecordedDataIsAvailable(const std::int16_t* samples, std::size_t frames,
                                          std::size_t channels, std::uint32_t sample_rate) {
  webrtc::AudioChunk chunk;
  chunk.samples = samples;
  chunk.frames = frames;
  chunk.channels = channels;
  chunk.sample_rate = static_cast<int>(sample_rate);
  module_->recorded_audio()->PushAudio(chunk);
}

void VoiceEngine::OnReceivedAudio(const void* stream, const webrtc::AudioChunk& chunk) {
  if (chunk.sample_rate < 100 || (chunk.channels != 1 && chunk.channels != 2)) return;
  std::lock_guard lock(mutex_);
  auto& entry = streams_[stream];
  if (!entry) {
    entry = std::make_unique<Stream>();
    entry->counters = factory_->ReceivedAudioCounters(stream);
    PLOXA_INFO(kVoiceEngineLog, "playing a received audio stream ({} Hz, {} channels)",
               chunk.sample_rate, chunk.channels);
  }
  if (entry->rate != static_cast<std::uint32_t>(chunk.sample_rate) ||
      entry->channels != chunk.channels) {
    entry->rate = static_cast<std::uint32_t>(chunk.sample_rate);
    entry->channels = chunk.channels;
    entry->samples.clear();
    entry->waiting = true;
  }
  entry->samples.insert(entry->samples.end(), chunk.samples,
                        chunk.samples + chunk.frames * chunk.channels);
  const std::size_t max = kMaxChunks * (entry->rate / 100) * entry->channels;
  if (entry->samples.size() > max) {
    entry->samples.erase(
        entry->samples.begin(),
        entry->samples.begin() + static_cast<std::ptrdiff_t>(entry->samples.size() - max));
  }
}

void VoiceEngine::OnReceivedAudioEnded(const void* stream) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream);
}

void VoiceEngine::NeedMorePlayData(std::size_t frames, std::size_t channels,
                                   std::uint32_t sample_rate, std::int16_t* out) {
  std::lock_guard lock(mutex_);
  mix_.assign(frames * channels, 0);
  converted_.resize(frames * channels);
  for (auto& [key, stream] : streams_) {
    const std::size_t in_frames = stream->rate / 100;
    const std::size_t need = in_frames * stream->channels;
    if (stream->waiting && stream->samples.size() < kStartChunks * need) {
      stream->count_concealed(in_frames);
      stream->sit_out();
      continue;
    }
    if (stream->samples.size() < need) {
      stream->count_concealed(in_frames);
      stream->waiting = true;  // ran dry: wait for a margin again
      stream->ran_dry();
      continue;
    }
    if (stream->waiting) stream->play_again();
    stream->waiting = false;
    stream->count_emitted(in_frames);
    stream->chunk.assign(stream->samples.begin(),
                         stream->samples.begin() + static_cast<std::ptrdiff_t>(need));
    stream->samples.erase(stream->samples.begin(),
                          stream->samples.begin() + static_cast<std::ptrdiff_t>(need));
    stream->drain(need);
    const std::int16_t* source = stream->chunk.data();
    if (stream->channels != channels) {
      stream->remixed.resize(in_frames * channels);
      remix_channels(source, in_frames, stream->channels, stream->remixed.data(), channels);
      source = stream->remixed.data();
    }
    stream->resampler.Configure(stream->rate, sample_rate, channels);
    stream->resampler.Process(source, in_frames, converted_.data(), frames);
    for (std::size_t i = 0; i < mix_.size(); ++i) mix_[i] += converted_[i];
  }
  for (std::size_t i = 0; i < mix_.size(); ++i) {
    out[i] = static_cast<std::int16_t>(
        std::clamp<std::int32_t>(mix_[i], std::numeric_limits<std::int16_t>::min(),
                                 std::numeric_limits<std::int16_t>::max()));
  }
}

}  // namespace ploxa::devices
