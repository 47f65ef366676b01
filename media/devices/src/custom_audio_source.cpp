/*
 * Feeds the host's 16-bit audio into an engine audio source by one of two routes. Paced writes go
 * through the sender, started on first use, whose thread delivers 10 ms chunks at real-time speed.
 * Direct writes are cut into copies and posted to a task queue, which pushes them without pacing.
 * The first paced write fixes the sender's format until StopSender.
 */
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/devices/audio_sender.h"

namespace ploxa::devices {
namespace {

constexpr const char* kAudioSourceLog = "ploxa_devices::audio_source";

webrtc::RtcError invalid(std::string message) {
  return {webrtc::ErrorKind::kInvalidArgument, std::move(message)};
}

// The engine's tracks carry 16-bit samples; other sizes would be read as something else.
webrtc::Status check_bits(std::uint32_t bits_per_sample) {
  if (bits_per_sample != 16) {
    return invalid(
        fmt::format("{} bits per sample: custom audio takes 16-bit samples", bits_per_sample));
  }
  return webrtc::ok_status();
}

}  // namespace

// The sender is not started here; the first paced write does that with its own format.
ScopedRefPtr<PloxaAudioSource> PloxaAudioSource::Create() {
  return make_ref_counted<PloxaAudioSource>(false);
}

webrtc::Result<ScopedRefPtr<PloxaAudioSource>> PloxaAudioSource::CreateWithSilence(
    std::uint32_t sample_rate, std::uint8_t channels) {
  auto source = make_ref_counted<PloxaAudioSource>(true);
  // Started right away, so silence flows before the host has written anything. A refused format
  // drops the new source.
  if (auto started = source->SetupAndStartSender(sample_rate, channels); !started)
    return started.error();
  return source;
}

PloxaAudioSource::PloxaAudioSource(bool auto_silence)
    : auto_silence_(auto_silence),
      source_(webrtc::make_ref_counted<webrtc::PloxaAudioSource>()),
      task_queue_(std::make_unique<webrtc::Thread>()),
      sender_(PloxaAudioSender::Create(&writer_)) {
  task_queue_->SetName("PloxaCustomAudio");
  if (!task_queue_->Start())
    PLOXA_ERROR(kAudioSourceLog, "unable to start the custom audio task queue");
}

PloxaAudioSource::~PloxaAudioSource() {
  task_queue_->Stop();
  // The sender was given a pointer to writer_, so its thread has to end before that member is
  // destroyed.
  sender_->Stop();
}

// Builds the chunk around the caller's samples without copying them, using the format stored when
// the sender was started.
std::size_t PloxaAudioSource::WriteAudioFrames(const std::int16_t* samples, std::size_t frames) {
  webrtc::AudioChunk chunk;
  chunk.samples = samples;
  chunk.sample_rate = static_cast<int>(rate_.load());
  chunk.channels = channels_.load();
  chunk.frames = frames;
  source_->PushAudio(chunk);
  return frames;
}

webrtc::Status PloxaAudioSource::SetupAndStartSender(std::uint32_t sample_rate,
                                                     std::uint8_t channels) {
  // A running sender keeps its format. After starting at 48000 Hz mono, a repeat of that format
  // succeeds and changes nothing, while 44100 Hz is refused until the sender is stopped.
  if (sender_->Started()) {
    if (sender_->SampleRate() != sample_rate || sender_->Channels() != channels) {
      return invalid(fmt::format(
          "audio of {} Hz, {} channels written into a source sending {} Hz, {} channels",
          sample_rate, channels, sender_->SampleRate(), sender_->Channels()));
    }
    return webrtc::ok_status();
  }
  if (auto format = check_audio_format(sample_rate, channels); !format) return format;
  const void* self = this;
  const void* sender = sender_.get();
  PLOXA_INFO(kAudioSourceLog, "setting up sender {} from audio source {}", sender, self);
  // Stored before the sender starts, because its thread can deliver silence at once and the chunks
  // are labelled with these values.
  rate_.store(sample_rate);
  channels_.store(channels);
  sender_->Setup(sample_rate, channels, auto_silence_);
  PLOXA_INFO(kAudioSourceLog, "starting sender {} from audio source {}", sender, self);
  sender_->Start();
  return webrtc::ok_status();
}

webrtc::Result<std::size_t> PloxaAudioSource::WriteFramesPaced(
    const std::uint8_t* data, std::size_t data_bytes, std::uint32_t bits_per_sample,
    std::uint32_t sample_rate, std::uint8_t channels, std::size_t frames, std::uint64_t request_id,
    SenderWriteCompletion completion, void* user_data) {
  // A refused write still completes, with 0 frames, so a host waiting on its completion is not
  // left hanging. Once the sender has accepted the call, completing is its job alone.
  auto refuse = [&](webrtc::RtcError error) -> webrtc::Result<std::size_t> {
    PLOXA_ERROR(kAudioSourceLog, "{}", error.message);
    if (completion != nullptr) completion(user_data, request_id, 0);
    return error;
  };
  // The write's own checks come before the sender is started, so a bad buffer cannot fix the
  // format. A write of 0 frames passes them and does start the sender, then completes with 0.
  if (auto bits = check_bits(bits_per_sample); !bits) return refuse(bits.error());
  if (auto fits = check_host_buffer(data_bytes, frames, channels); !fits)
    return refuse(fits.error());
  if (auto started = SetupAndStartSender(sample_rate, channels); !started)
    return refuse(started.error());
  return sender_->SendAudioFrames(reinterpret_cast<const std::int16_t*>(data), frames, request_id,
                                  completion, user_data);
}

webrtc::Status PloxaAudioSource::WriteFramesDirect(const std::uint8_t* data, std::size_t data_bytes,
                                                   std::uint32_t bits_per_sample,
                                                   std::uint32_t sample_rate, std::uint8_t channels,
                                                   std::size_t frames) {
  // Nothing to send succeeds before the format is looked at.
  if (frames == 0) return webrtc::ok_status();
  if (auto bits = check_bits(bits_per_sample); !bits) return bits;
  if (auto format = check_audio_format(sample_rate, channels); !format) return format;
  if (auto fits = check_host_buffer(data_bytes, frames, channels); !fits) return fits;
  // Cannot be 0, since the accepted rates begin at 8000 Hz; the loop below depends on that to
  // advance.
  const std::size_t piece = sample_rate / 100;
  for (std::size_t offset = 0; offset < frames; offset += piece) {
    // 1000 frames at 48000 Hz become pieces of 480, 480 and 40. The last one stays short and is
    // not padded.
    const std::size_t n = std::min(piece, frames - offset);
    // The task runs later, when the host may have reused its buffer, so each piece takes its own
    // copy.
    std::vector<std::int16_t> copy(n * channels);
    std::memcpy(copy.data(), data + offset * channels * 2, copy.size() * sizeof(std::int16_t));
    // The task holds its own reference to the engine source and does not use this object. The
    // samples live in the task and stay valid through the push.
    task_queue_->PostTask([source = source_, copy = std::move(copy), sample_rate, channels, n] {
      webrtc::AudioChunk chunk;
      chunk.samples = copy.data();
      chunk.sample_rate = static_cast<int>(sample_rate);
      chunk.channels = channels;
      chunk.frames = n;
      source->PushAudio(chunk);
    });
  }
  // Success means the pieces were posted, not that they have been delivered.
  return webrtc::ok_status();
}

// Fails the paced chunks still queued and leaves the next paced write free to choose a new format.
// Direct writes are not affected.
void PloxaAudioSource::StopSender() {
  PLOXA_INFO(kAudioSourceLog, "stopping sender {} from audio source {}",
             static_cast<const void*>(sender_.get()), static_cast<const void*>(this));
  sender_->Stop();
}

}  // namespace ploxa::devices
