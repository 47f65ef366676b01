#include <algorithm>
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
// What a burst or a late pull left queued is delay nobody needs: when the queue stayed deeper
// than its reserve for this many pulls, it is cut back to the reserve, oldest audio first.
constexpr std::size_t kDrainPulls = 50;
// The reserve is one chunk of cushion while deliveries and pulls keep time (20 ms packets swing
// the queue by one chunk). Late deliveries or pulls swing it further, and a fixed cushion ran
// dry on every one later than 10 ms: a stream starts with a packet's worth, the reserve follows
// the widest swing at once, grows by a chunk each time the stream runs dry, and falls back a
// chunk per this many calmer windows.
constexpr std::size_t kCushionChunks = 1;
constexpr std::size_t kFirstReserveChunks = 2;
constexpr std::size_t kMaxReserveChunks = 6;
constexpr std::size_t kCalmWindows = 8;

}  // namespace

struct VoiceEngine::Stream {
  std::uint32_t rate = 0;
  std::size_t channels = 0;
  std::deque<std::int16_t> samples;
  bool waiting = true;
  // The fewest and most chunks left after a pull since the last drain check, and the pulls
  // counted.
  std::size_t lowest = std::numeric_limits<std::size_t>::max();
  std::size_t highest = 0;
  std::size_t pulls = 0;
  std::size_t reserve = kFirstReserveChunks;  // chunks kept at the queue's low point
  std::size_t calm = 0;                       // windows in a row that swung less than the reserve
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

  // After a pull: a queue that stayed deeper than the reserve for a whole window is cut back
  // to the reserve, oldest audio first.
  void drain(std::size_t chunk_samples) {
    const std::size_t queued = samples.size() / chunk_samples;
    lowest = std::min(lowest, queued);
    highest = std::max(highest, queued);
    if (++pulls < kDrainPulls) return;
    const std::size_t wanted = std::clamp(highest - lowest, kCushionChunks, kMaxReserveChunks);
    if (wanted >= reserve) {
      reserve = wanted;
      calm = 0;
    } else if (++calm == kCalmWindows) {
      --reserve;
      calm = 0;
    }
    if (lowest > reserve) {
      const auto excess = static_cast<std::ptrdiff_t>((lowest - reserve) * chunk_samples);
      samples.erase(samples.begin(), samples.begin() + excess);
    }
    restart_window();
  }
  void restart_window() {
    lowest = std::numeric_limits<std::size_t>::max();
    highest = 0;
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
      continue;
    }
    if (stream->samples.size() < need) {
      stream->count_concealed(in_frames);
      stream->waiting = true;  // ran dry: wait for a margin again
      stream->reserve = std::min(stream->reserve + 1, kMaxReserveChunks);
      stream->calm = 0;
      stream->restart_window();
      continue;
    }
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
