/*
 * Holds what the audio devices share: sample buffers that own or borrow their memory, a completion
 * that fires once, checks of formats and host buffers, and the copying, mixing and timing helpers.
 * The checks return a status for the caller to pass on, while the copying and mixing helpers rely
 * on sizes already being right.
 */
#include "ploxa/devices/audio_types.h"

#include <time.h>

#include <cstring>

#include <fmt/format.h>

namespace ploxa::devices {

using webrtc::ErrorKind;
using webrtc::RtcError;

ScopedRefPtr<PloxaAudioBuffer> PloxaAudioBuffer::Create(std::size_t frames, std::size_t channels) {
  // Zeroed: a request cut short never hands the host bytes it did not get.
  auto owned = std::make_unique<std::int16_t[]>(frames * channels);
  // Taken before ownership moves on; the buffer keeps both the pointer and the array it points
  // into.
  std::int16_t* data = owned.get();
  return make_ref_counted<PloxaAudioBuffer>(data, frames, channels, std::move(owned));
}

// Nothing is owned here, so the caller's memory has to outlive the buffer.
ScopedRefPtr<PloxaAudioBuffer> PloxaAudioBuffer::Wrap(std::int16_t* data, std::size_t frames,
                                                      std::size_t channels) {
  return make_ref_counted<PloxaAudioBuffer>(data, frames, channels, nullptr);
}

PloxaAudioBuffer::PloxaAudioBuffer(std::int16_t* data, std::size_t frames, std::size_t channels,
                                   std::unique_ptr<std::int16_t[]> owned)
    : data_(data), frames_(frames), channels_(channels), owned_(std::move(owned)) {}

// Fire runs with the lock held, so a second caller returns only after the first Fire has finished.
void PloxaAudioEventCallback::Call() {
  std::lock_guard lock(mutex_);
  if (called_) return;
  called_ = true;
  Fire();
}

bool PloxaAudioEventCallback::called() const {
  std::lock_guard lock(mutex_);
  return called_;
}

webrtc::Status check_audio_format(std::uint32_t sample_rate, std::size_t channels) {
  // A multiple of 100 makes 10 ms a whole number of frames: 44100 Hz gives 441, while 22050 Hz
  // would give 220.5 and is refused.
  if (sample_rate < 8000 || sample_rate > 192000 || sample_rate % 100 != 0) {
    return RtcError{ErrorKind::kInvalidArgument,
                    fmt::format("sample rate {} Hz is not a multiple of 100 Hz from 8000 to 192000",
                                sample_rate)};
  }
  if (channels != 1 && channels != 2) {
    return RtcError{ErrorKind::kInvalidArgument,
                    fmt::format("{} channels: only 1 or 2 are supported", channels)};
  }
  return webrtc::ok_status();
}

webrtc::Status check_host_buffer(std::size_t buffer_bytes, std::size_t frames, std::size_t channels,
                                 std::size_t bytes_per_sample) {
  // 480 stereo frames of 2-byte samples need 1920 bytes; a longer buffer is accepted.
  const std::size_t needed = frames * channels * bytes_per_sample;
  if (buffer_bytes < needed) {
    return RtcError{ErrorKind::kInvalidArgument,
                    fmt::format("audio buffer of {} bytes is shorter than {} frames of {} channels "
                                "need ({} bytes)",
                                buffer_bytes, frames, channels, needed)};
  }
  return webrtc::ok_status();
}

void copy_audio_frames(std::int16_t* destination, const std::int16_t* source, std::size_t frames,
                       std::size_t channels) {
  // An empty copy may come with null pointers, which memcpy does not allow even for zero bytes.
  if (frames == 0 || channels == 0) return;
  std::memcpy(destination, source, frames * channels * sizeof(std::int16_t));
}

void mix_stereo_channels(const std::int16_t* source, std::int16_t* destination,
                         std::int64_t frames) {
  for (std::int64_t i = 0; i < frames; ++i) {
    // Summed in 32 bits, since 32767 + 32767 overflows 16; half of it fits again. The division
    // rounds toward zero, so -3 becomes -1.
    const std::int32_t sum = std::int32_t{source[2 * i]} + std::int32_t{source[2 * i + 1]};
    destination[i] = static_cast<std::int16_t>(sum / 2);
  }
}

void sleep_us(std::int64_t microseconds) {
  // A paced writer that is late passes a negative wait and goes straight on.
  if (microseconds < 1) return;
  timespec request{static_cast<time_t>(microseconds / 1000000),
                   static_cast<long>((microseconds % 1000000) * 1000)};
  // A signal can end the sleep early; the time left is written back into the request and slept
  // next.
  while (nanosleep(&request, &request) != 0) {
  }
}

std::uint64_t get_time_us() {
  timespec now{};
  // The monotonic clock does not jump when the wall time is set, so differences stay usable for
  // pacing.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000U +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

}  // namespace ploxa::devices
