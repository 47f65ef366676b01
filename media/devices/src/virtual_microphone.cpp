/*
 * Takes 16-bit audio from a host and delivers it as recorded microphone data. `WriteFrames` checks
 * the host's buffer and passes it to the sender, which works on a thread of its own;
 * `WriteAudioFrames` hands the samples on to the audio device buffer. Whether the device is
 * started is the sender's state alone, so starting, stopping and asking all go through it.
 */
#include "ploxa/common_utils/log/log.h"
#include "ploxa/devices/audio_sender.h"

namespace ploxa::devices {
namespace {

constexpr const char* kVirtualMicrophoneLog = "ploxa_devices::virtual_microphone_device";

}  // namespace

webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> PloxaVirtualMicrophoneDevice::Create(
    std::string name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking,
    AudioDeviceBuffer* audio_device_buffer) {
  // The format is checked here because the constructor has no way to return an error.
  if (auto format = check_audio_format(sample_rate, channels); !format) return format.error();
  return make_ref_counted<PloxaVirtualMicrophoneDevice>(std::move(name), sample_rate, channels,
                                                        non_blocking, audio_device_buffer);
}

PloxaVirtualMicrophoneDevice::PloxaVirtualMicrophoneDevice(std::string name,
                                                           std::uint32_t sample_rate,
                                                           std::uint8_t channels, bool non_blocking,
                                                           AudioDeviceBuffer* audio_device_buffer)
    : PloxaVirtualAudioDevice(std::move(name), sample_rate, channels),
      sender_(PloxaAudioSender::Create(sample_rate, channels, &writer_)),
      non_blocking_(non_blocking),
      buffer_(audio_device_buffer) {}

PloxaVirtualMicrophoneDevice::~PloxaVirtualMicrophoneDevice() {
  // The sender's thread writes into this device: it stops first.
  sender_->Stop();
}

bool PloxaVirtualMicrophoneDevice::Started() const {
  return sender_->Started();
}

std::int32_t PloxaVirtualMicrophoneDevice::Start() {
  PLOXA_INFO(kVirtualMicrophoneLog, "starting virtual microphone [{}] (sender: {})", DeviceName(),
             static_cast<const void*>(sender_.get()));
  return sender_->Start();
}

std::int32_t PloxaVirtualMicrophoneDevice::Stop() {
  PLOXA_INFO(kVirtualMicrophoneLog, "stopping virtual microphone [{}] (sender: {})", DeviceName(),
             static_cast<const void*>(sender_.get()));
  return sender_->Stop();
}

// The full count is returned even without a device buffer, so the audio then counts as consumed
// instead of being offered again.
std::size_t PloxaVirtualMicrophoneDevice::WriteAudioFrames(const std::int16_t* samples,
                                                           std::size_t frames) {
  // In the microphone's own format: a switch of microphones mid-call changes it.
  if (buffer_ != nullptr) buffer_->DeliverRecordedData(samples, frames, SampleRate(), Channels());
  return frames;
}

webrtc::Result<std::size_t> PloxaVirtualMicrophoneDevice::WriteFrames(
    const std::int16_t* samples, std::size_t sample_bytes, std::size_t frames,
    std::uint64_t request_id, SenderWriteCompletion completion, void* user_data) {
  if (auto fits = check_host_buffer(sample_bytes, frames, Channels()); !fits) {
    PLOXA_ERROR(kVirtualMicrophoneLog, "{}", fits.error().message);
    // In non-blocking mode a refused write is reported twice: through the completion, with 0
    // frames and on the caller's thread, and through the returned error.
    if (non_blocking_ && completion != nullptr) completion(user_data, request_id, 0);
    return fits.error();
  }
  // Blocking mode leaves out the caller's completion and request id, so the return value is the
  // only report of the write.
  if (!non_blocking_) return sender_->SendAudioFrames(samples, frames, 0, nullptr, nullptr);
  return sender_->SendAudioFrames(samples, frames, request_id, completion, user_data);
}

}  // namespace ploxa::devices
