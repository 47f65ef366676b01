/*
 * Passes sample blocks between the devices and one registered transport. Playout takes two steps:
 * RequestPlayoutData fills an inner block, then GetPlayoutData copies it out; recorded samples go
 * straight through. The mutex is held during transport callbacks, so replacing the transport waits
 * for a running one, while the playout block has no lock and needs both steps on one thread.
 */
#include "ploxa/devices/audio_device_buffer.h"

#include <algorithm>
#include <cstring>

namespace ploxa::devices {

std::int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* transport) {
  std::lock_guard lock(transport_mutex_);
  transport_ = transport;
  return 0;
}

std::int32_t AudioDeviceBuffer::RequestPlayoutData(std::size_t frames) {
  const std::size_t channels = playout_channels_.load();
  // Zeroed first, so a stopped buffer or a missing transport yields silence; 480 frames of 2
  // channels make 960 samples.
  playout_.assign(frames * channels, 0);
  playout_frames_ = frames;
  if (!playing_.load() || frames == 0 || channels == 0) return static_cast<std::int32_t>(frames);
  std::lock_guard lock(transport_mutex_);
  if (transport_ != nullptr) {
    transport_->NeedMorePlayData(frames, channels, playout_rate_.load(), playout_.data());
  }
  return static_cast<std::int32_t>(frames);
}

std::int32_t AudioDeviceBuffer::GetPlayoutData(std::int16_t* out) const {
  // `out` must have room for the last request's frames times its channels.
  std::copy(playout_.begin(), playout_.end(), out);
  return static_cast<std::int32_t>(playout_frames_);
}

std::int32_t AudioDeviceBuffer::DeliverRecordedData(const std::int16_t* samples, std::size_t frames,
                                                    std::uint32_t sample_rate,
                                                    std::size_t channels) {
  if (!recording_.load()) return 0;
  std::lock_guard lock(transport_mutex_);
  if (transport_ != nullptr) {
    transport_->RecordedDataIsAvailable(samples, frames, channels, sample_rate);
  }
  return static_cast<std::int32_t>(frames);
}

}  // namespace ploxa::devices
