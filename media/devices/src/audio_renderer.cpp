/*
 * Converts the audio a track delivers to one fixed rate and channel count and hands it to a
 * callback on a thread of its own. The track's delivery enters OnData, which remixes, then
 * resamples, then queues a 16-bit chunk; Run pops the chunks and calls the callback, so a slow
 * callback does not run inside the track's delivery. The sink is attached once the renderer is
 * fully built and detached first in the destructor, before the thread is stopped.
 */
#include "ploxa/devices/audio_renderer.h"

#include <cstring>

#include "device_thread.h"
#include "ploxa/common_utils/log/log.h"
#include "resampler.h"

namespace ploxa::devices {
namespace {

constexpr const char* kAudioRendererLog = "ploxa_devices::audio_renderer";

}  // namespace

ScopedRefPtr<PloxaAudioData> PloxaAudioData::Create(std::uint32_t bits_per_sample,
                                                    std::uint32_t sample_rate, std::size_t channels,
                                                    std::size_t frames) {
  return make_ref_counted<PloxaAudioData>(bits_per_sample, sample_rate, channels, frames);
}

// Frames count samples per channel: 480 frames of 2 channels at 16 bits take 1920 bytes.
PloxaAudioData::PloxaAudioData(std::uint32_t bits_per_sample, std::uint32_t sample_rate,
                               std::size_t channels, std::size_t frames)
    : bits_per_sample_(bits_per_sample),
      sample_rate_(sample_rate),
      channels_(channels),
      frames_(frames),
      bytes_(channels * frames * bits_per_sample / 8) {}

webrtc::Result<ScopedRefPtr<PloxaAudioRenderer>> PloxaAudioRenderer::Create(
    webrtc::MediaStreamTrack track, std::uint32_t sample_rate, std::size_t channels,
    AudioRendererCallback callback, std::size_t queue_chunks) {
  // The kind check is what makes the casts to AudioTrack here and in the destructor valid.
  if (!track || track->media_kind() != webrtc::MediaKind::kAudio) {
    return webrtc::RtcError{webrtc::ErrorKind::kInvalidArgument,
                            "an audio renderer needs an audio track"};
  }
  if (auto format = check_audio_format(sample_rate, channels); !format) return format.error();
  auto renderer = make_ref_counted<PloxaAudioRenderer>(std::move(track), sample_rate, channels,
                                                       std::move(callback), queue_chunks);
  static_cast<webrtc::AudioTrack*>(renderer->track_.get())->AddSink(&renderer->sink_);
  return renderer;
}

PloxaAudioRenderer::PloxaAudioRenderer(webrtc::MediaStreamTrack track, std::uint32_t sample_rate,
                                       std::size_t channels, AudioRendererCallback callback,
                                       std::size_t queue_chunks)
    : track_(std::move(track)),
      sample_rate_(sample_rate),
      channels_(channels),
      callback_(std::move(callback)),
      resampler_(std::make_unique<Resampler>()),
      queue_(queue_chunks == 0 ? 1 : queue_chunks) {
  thread_ = std::thread([this] { Run(); });
  name_thread(thread_, "ploxa-audio-rend");
}

PloxaAudioRenderer::~PloxaAudioRenderer() {
  // Waits for a delivery in flight; none comes after.
  static_cast<webrtc::AudioTrack*>(track_.get())->RemoveSink(&sink_);
  // Set before the empty push: in the other order the thread could pop the wake-up, see no stop,
  // skip the null and block again. Chunks still queued are discarded.
  stopping_.store(true);
  queue_.push(ScopedRefPtr<PloxaAudioData>());  // wakes the thread
  if (thread_.joinable()) thread_.join();
}

void PloxaAudioRenderer::OnData(const webrtc::AudioChunk& chunk) {
  // A zero rate would divide by zero below.
  if (chunk.sample_rate <= 0 || (chunk.channels != 1 && chunk.channels != 2)) return;
  const std::uint64_t now = get_time_us();
  if (last_log_us_ == 0 || now - last_log_us_ >= 10000000) {
    PLOXA_INFO(kAudioRendererLog, "still receiving audio from audio track, num frames: {}, ts: {}",
               chunk.frames, now);
    last_log_us_ = now;
  }
  const auto in_rate = static_cast<std::uint32_t>(chunk.sample_rate);
  // Multiplied before dividing to keep precision: 441 frames at 44100 Hz become 441 * 48000 /
  // 44100 = 480 at 48000 Hz. A fraction is cut off.
  const std::size_t out_frames = chunk.frames * sample_rate_ / in_rate;
  const std::int16_t* source = chunk.samples;
  // Remixed first, so the resampler works on the output's channel count alone.
  if (chunk.channels != channels_) {
    remixed_.resize(chunk.frames * channels_);
    remix_channels(chunk.samples, chunk.frames, chunk.channels, remixed_.data(), channels_);
    source = remixed_.data();
  }
  auto data = PloxaAudioData::Create(16, sample_rate_, channels_, out_frames);
  resampler_->Configure(in_rate, sample_rate_, channels_);
  resampler_->Process(source, chunk.frames, reinterpret_cast<std::int16_t*>(data->MutData()),
                      out_frames);
  // The push result is added to the count of dropped chunks.
  dropped_ += queue_.push(std::move(data));
}

void PloxaAudioRenderer::Run() {
  for (;;) {
    auto data = queue_.blocking_pop();
    if (stopping_.load()) return;
    if (data && callback_) callback_(std::move(data));
  }
}

}  // namespace ploxa::devices
