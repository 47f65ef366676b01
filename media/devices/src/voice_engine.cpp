#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <optional>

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
// A chunk is 10 ms of audio, a pull takes one.
constexpr double kChunkMs = 10;
// Each arrival is timed against the pull that will first need it: the time until that pull is
// the reserve it came with, the lateness it could have borne without the stream running dry.
// The least reserve over the last windows beyond a target is delay no delivery needed: it goes,
// oldest audio first, a chunk at a time. One window is forgiven: the slack a single late
// stretch left behind (the audio that piled up while the stream sat out) goes at the next
// window's end, while late stretches that recur within the remembered span keep theirs.
constexpr std::size_t kRememberedWindows = 8;
// The target: beyond a floor, half the spread of arrival times seen recently (the widest
// window but one), since an arrival later than any seen is likelier where arrivals scatter; two
// chunks more for a new stream's first remembered span, and a chunk more for each further
// remembered window in which the stream ran dry.
constexpr double kMinReserveMs = 5;
constexpr double kMaxSpreadReserveMs = 10;
constexpr double kMaxReserveMs = 40;
// Chunks that come closer together than this are one packet's: only a packet's first chunk
// tells when the packet came.
constexpr auto kSamePacket = std::chrono::milliseconds(2);

using SteadyTime = std::chrono::steady_clock::time_point;

double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

struct VoiceEngine::Stream {
  std::uint32_t rate = 0;
  std::size_t channels = 0;
  std::deque<std::int16_t> samples;
  bool waiting = true;
  // The fewest chunks left after a pull in this window, and the pulls counted.
  std::size_t lowest = std::numeric_limits<std::size_t>::max();
  std::size_t pulls = 0;
  // This window's least reserve (ms), and the reserves of its earliest and latest packet.
  double least = std::numeric_limits<double>::infinity();
  double earliest_packet = -std::numeric_limits<double>::infinity();
  double latest_packet = std::numeric_limits<double>::infinity();
  std::optional<SteadyTime> last_arrival;
  // The least reserve and the packets' spread of the last windows, as many as `windows`
  // counts, in a ring; a window that ended with the stream running dry is marked, its low 0.
  std::array<double, kRememberedWindows> lows{};
  std::array<double, kRememberedWindows> spreads{};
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
  double target() const {
    const std::size_t count = remembered();
    const auto dries = static_cast<std::size_t>(
        std::count(dry.begin(), dry.begin() + static_cast<long>(count), true));
    std::array<double, kRememberedWindows> sorted = spreads;
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count),
              std::greater<>());
    const double spread = count == 0 ? 0 : sorted[count > 1 ? 1 : 0];
    const double first = windows < kRememberedWindows ? 2 * kChunkMs : 0;
    const double extra = dries > 1 ? kChunkMs * static_cast<double>(dries - 1) : 0;
    return std::min(kMinReserveMs + std::min(spread / 2, kMaxSpreadReserveMs) + first + extra,
                    kMaxReserveMs);
  }
  // A playing stream's audio arrives `to_pull` before the next pull: its reserve is that and
  // the whole chunks already queued ahead of it.
  void arrived(SteadyTime at, double to_pull, std::size_t chunk_samples) {
    const double reserve = to_pull + kChunkMs * static_cast<double>(samples.size() / chunk_samples);
    least = std::min(least, reserve);
    if (!last_arrival || at - *last_arrival > kSamePacket) {
      earliest_packet = std::max(earliest_packet, reserve);
      latest_packet = std::min(latest_packet, reserve);
    }
    last_arrival = at;
  }
  // After a pull: what the queue kept at its least reserve over the remembered windows but one,
  // beyond the target, is cut.
  void drain(std::size_t chunk_samples) {
    lowest = std::min(lowest, samples.size() / chunk_samples);
    if (++pulls < kWindowPulls) return;
    // A window without arrivals is judged by what the queue held: the next pull's need at most.
    end_window(std::min(least, kChunkMs * static_cast<double>(lowest + 1)), false);
    std::array<double, kRememberedWindows> sorted = lows;
    const std::size_t count = remembered();
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
    const double low = sorted[count > 1 ? 1 : 0];
    const double keep = target();
    if (low < keep + kChunkMs) return;
    const auto excess = static_cast<std::size_t>((low - keep) / kChunkMs);
    const std::size_t cut = std::min(excess * chunk_samples, samples.size());
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut));
    for (std::size_t i = 0; i < count; ++i) {
      if (!dry[i]) lows[i] = std::max(0.0, lows[i] - kChunkMs * static_cast<double>(excess));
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
      if (!dry[i]) lows[i] += kChunkMs * static_cast<double>(sat_out);
    }
    sat_out = 0;
  }
  void end_window(double low, bool ran_dry) {
    spreads[windows % kRememberedWindows] =
        earliest_packet > latest_packet ? earliest_packet - latest_packet : 0;
    lows[windows % kRememberedWindows] = low;
    dry[windows++ % kRememberedWindows] = ran_dry;
    lowest = std::numeric_limits<std::size_t>::max();
    least = std::numeric_limits<double>::infinity();
    earliest_packet = -std::numeric_limits<double>::infinity();
    latest_packet = std::numeric_limits<double>::infinity();
    pulls = 0;
  }
};

VoiceEngine::VoiceEngine(webrtc::PeerConnectionFactory factory,
                         ScopedRefPtr<PloxaAudioDeviceModule> module, Now now)
    : factory_(std::move(factory)),
      module_(std::move(module)),
      now_(now ? std::move(now) : Now(&std::chrono::steady_clock::now)) {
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
  if (!entry->waiting && last_pull_) {
    const auto at = now_();
    const double to_pull =
        std::clamp(ms(*last_pull_ + pull_interval_ - at), 0.0, ms(pull_interval_));
    entry->arrived(at, to_pull, (entry->rate / 100) * entry->channels);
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
  last_pull_ = now_();
  if (sample_rate > 0) {
    pull_interval_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / sample_rate));
  }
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
