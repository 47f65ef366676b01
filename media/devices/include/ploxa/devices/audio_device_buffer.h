// The audio device module's buffer between its devices and the engine's audio.
//
// Playout: the speaker proxy asks for 10 ms (`RequestPlayoutData`) and copies it out
// (`GetPlayoutData`); the registered `AudioTransport` (the voice engine: the mix of every
// received stream) fills it. Recording: a virtual microphone hands each paced 10 ms chunk to
// `DeliverRecordedData`, which passes it on to the transport (the microphone source). Nothing
// flows while the direction is stopped: playout answers silence and recorded chunks are
// dropped. The transport is called under the buffer's transport lock, so unregistering waits
// for a call in flight. The proxy thread is the only playout caller; a microphone's sender
// thread the recording caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ploxa::devices {

// What the module's buffer calls (the engine's side).
class AudioTransport {
 public:
  virtual ~AudioTransport() = default;
  virtual void RecordedDataIsAvailable(const std::int16_t* samples, std::size_t frames,
                                       std::size_t channels, std::uint32_t sample_rate) = 0;
  // Writes frames x channels samples at the rate (silence when nothing plays).
  virtual void NeedMorePlayData(std::size_t frames, std::size_t channels, std::uint32_t sample_rate,
                                std::int16_t* out) = 0;
};

class AudioDeviceBuffer {
 public:
  std::int32_t RegisterAudioCallback(AudioTransport* transport);

  void SetPlayoutSampleRate(std::uint32_t rate) { playout_rate_ = rate; }
  void SetPlayoutChannels(std::size_t channels) { playout_channels_ = channels; }
  void SetRecordingSampleRate(std::uint32_t rate) { recording_rate_ = rate; }
  void SetRecordingChannels(std::size_t channels) { recording_channels_ = channels; }
  std::uint32_t PlayoutSampleRate() const { return playout_rate_; }
  std::size_t PlayoutChannels() const { return playout_channels_; }
  std::uint32_t RecordingSampleRate() const { return recording_rate_; }
  std::size_t RecordingChannels() const { return recording_channels_; }

  void StartPlayout() { playing_ = true; }
  void StopPlayout() { playing_ = false; }
  void StartRecording() { recording_ = true; }
  void StopRecording() { recording_ = false; }

  // Fills the playout block with `frames` frames at the playout rate and channels.
  std::int32_t RequestPlayoutData(std::size_t frames);
  // Copies the block into `out` (frames x playout channels samples); answers the frames.
  std::int32_t GetPlayoutData(std::int16_t* out) const;
  // One recorded chunk in the microphone's own format.
  std::int32_t DeliverRecordedData(const std::int16_t* samples, std::size_t frames,
                                   std::uint32_t sample_rate, std::size_t channels);

 private:
  std::mutex transport_mutex_;  // guards transport_; held while it is called
  AudioTransport* transport_ = nullptr;
  std::atomic<std::uint32_t> playout_rate_{0};
  std::atomic<std::size_t> playout_channels_{0};
  std::atomic<std::uint32_t> recording_rate_{0};
  std::atomic<std::size_t> recording_channels_{0};
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  std::vector<std::int16_t> playout_;  // the proxy thread only
  std::size_t playout_frames_ = 0;
};

}  // namespace ploxa::devices
