// Host audio into the call, paced: the paced audio sender, virtual microphones and custom
// audio sources.
//
// `PloxaAudioSender` cuts the host's samples into 10 ms chunks (a partial chunk waits for the
// next write, or is padded with silence at the end of a blocking write), queues them, and
// hands one chunk every 10 ms, on absolute deadlines, to its destination on its own thread
// "PloxaAudioSender"; with auto silence it writes silence once more than 20 ms pass without
// audio. A blocking write returns once its last chunk is written; a non-blocking write calls
// the host's completion then (on the sender thread), or at once when none of its chunks was
// queued. Writes still queued when the sender stops are not sent and complete as failed (0
// frames; a blocking write answers an error). The sender thread never takes the sender lock.
//
// `PloxaVirtualMicrophoneDevice` sends into the audio device module's buffer (the recorded
// audio of the microphone track). `PloxaAudioSource` feeds a custom audio track: paced through
// its sender, or directly (unpaced, in order) through its task queue "PloxaCustomAudio".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ploxa/devices/audio_device_buffer.h"
#include "ploxa/devices/audio_types.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/thread.h"

namespace ploxa::devices {

class PloxaAudioWriterInterface {
 public:
  virtual ~PloxaAudioWriterInterface() = default;
  virtual std::size_t WriteAudioFrames(const std::int16_t* samples, std::size_t frames) = 0;
};

// What a sender is given in place of its owner: a member of the owner that passes each write
// on without a virtual call on the owner, so that the sender's thread never reads the owner's
// vtable while the owner's destructor, which stops the sender, changes it.
template <typename Owner>
class WriteForwarder final : public PloxaAudioWriterInterface {
 public:
  explicit WriteForwarder(Owner& owner) : owner_(owner) {}
  std::size_t WriteAudioFrames(const std::int16_t* samples, std::size_t frames) override {
    return owner_.Owner::WriteAudioFrames(samples, frames);
  }

 private:
  Owner& owner_;
};

// Completion of a non-blocking write: (user data, request id, frames written; 0 when the
// write was refused or dropped unsent).
using SenderWriteCompletion = void (*)(void* user_data, std::uint64_t request_id,
                                       std::size_t frames);

class PloxaAudioSender : public RefCountInterface {
 public:
  // The destination must outlive the sender's thread.
  static ScopedRefPtr<PloxaAudioSender> Create(PloxaAudioWriterInterface* destination);
  static ScopedRefPtr<PloxaAudioSender> Create(std::uint32_t sample_rate, std::uint8_t channels,
                                               PloxaAudioWriterInterface* destination);
  explicit PloxaAudioSender(PloxaAudioWriterInterface* destination);
  ~PloxaAudioSender() override;

  void Setup(std::uint32_t sample_rate, std::uint8_t channels, bool auto_silence);
  std::int32_t Start();
  std::int32_t Stop();
  bool Started() const;
  std::uint32_t SampleRate() const;
  std::uint8_t Channels() const;

  // Non-blocking with a completion, blocking without. Answers the frames taken (0 when
  // stopped); a blocking write whose chunks the sender dropped unsent answers an error.
  webrtc::Result<std::size_t> SendAudioFrames(const std::int16_t* samples, std::size_t frame_count,
                                              std::uint64_t request_id,
                                              SenderWriteCompletion completion, void* user_data);

 private:
  class WriteCompletion;
  class BlockingCompletion;
  class AsyncCompletion;

  webrtc::Result<std::size_t> SendAudioFramesBlock(const std::int16_t* samples,
                                                   std::size_t frame_count);
  std::size_t SendAudioFramesNonBlock(const std::int16_t* samples, std::size_t frame_count,
                                      std::uint64_t request_id, SenderWriteCompletion completion,
                                      void* user_data);
  // With the sender lock held: queues the write's whole chunks (and, with flush, its padded
  // tail); the completion goes with the last chunk queued. False when none was queued.
  bool QueueChunks(const std::int16_t* samples, std::size_t frame_count, bool flush,
                   const ScopedRefPtr<PloxaAudioEventCallback>& completion);
  void Run(std::size_t chunk, std::size_t channels);
  void WritePaced(const PloxaAudioBuffer& block, std::int64_t& start, std::int64_t& n);

  std::atomic<bool> started_{false};
  std::atomic<bool> auto_silence_{true};
  mutable std::mutex mutex_;  // guards the format, the accumulation block and transitions
  std::uint32_t sample_rate_ = 0;
  std::uint8_t channels_ = 0;
  PloxaAudioWriterInterface* destination_;
  CppQueue<PloxaAudioEvent> events_;
  std::vector<std::int16_t> accumulated_;  // one chunk
  std::size_t accumulated_frames_ = 0;
  std::thread thread_;
};

class PloxaVirtualMicrophoneDevice : public PloxaVirtualAudioDevice,
                                     public PloxaAudioWriterInterface {
 public:
  // Refuses formats other than 1 or 2 channels at a multiple of 100 Hz.
  static webrtc::Result<ScopedRefPtr<PloxaVirtualMicrophoneDevice>> Create(
      std::string name, std::uint32_t sample_rate, std::uint8_t channels, bool non_blocking,
      AudioDeviceBuffer* audio_device_buffer);
  PloxaVirtualMicrophoneDevice(std::string name, std::uint32_t sample_rate, std::uint8_t channels,
                               bool non_blocking, AudioDeviceBuffer* audio_device_buffer);
  ~PloxaVirtualMicrophoneDevice() override;

  bool NonBlocking() const { return non_blocking_; }
  bool Started() const override;
  std::int32_t Start() override;
  std::int32_t Stop() override;
  std::size_t WriteAudioFrames(const std::int16_t* samples, std::size_t frames) override;

  // The host's write of `frames` frames from `samples` (`sample_bytes` long; a shorter buffer
  // is refused). A non-blocking microphone passes the completion on (none makes the write
  // blocking); a blocking one always blocks.
  webrtc::Result<std::size_t> WriteFrames(const std::int16_t* samples, std::size_t sample_bytes,
                                          std::size_t frames, std::uint64_t request_id,
                                          SenderWriteCompletion completion, void* user_data);

 private:
  WriteForwarder<PloxaVirtualMicrophoneDevice> writer_{*this};
  ScopedRefPtr<PloxaAudioSender> sender_;
  const bool non_blocking_;
  AudioDeviceBuffer* buffer_;
};

// A custom audio source: the engine source its tracks are made on, fed by the host.
class PloxaAudioSource : public PloxaAudioWriterInterface, public RefCountInterface {
 public:
  // With silence, the sender is set up and started at once, so silence flows from creation.
  static ScopedRefPtr<PloxaAudioSource> Create();
  static webrtc::Result<ScopedRefPtr<PloxaAudioSource>> CreateWithSilence(std::uint32_t sample_rate,
                                                                          std::uint8_t channels);
  explicit PloxaAudioSource(bool auto_silence);
  ~PloxaAudioSource() override;

  // What `PeerConnectionFactoryInterface::CreateAudioTrack` takes.
  const ScopedRefPtr<webrtc::PloxaAudioSource>& source() const { return source_; }
  bool customSource() const { return true; }
  bool remote() const { return false; }

  // The sender's destination: delivers one paced chunk to the tracks' sinks.
  std::size_t WriteAudioFrames(const std::int16_t* samples, std::size_t frames) override;
  // Sets the sender up with the first format given and starts it; later formats are refused.
  webrtc::Status SetupAndStartSender(std::uint32_t sample_rate, std::uint8_t channels);
  // The paced path: 16-bit samples only.
  webrtc::Result<std::size_t> WriteFramesPaced(const std::uint8_t* data, std::size_t data_bytes,
                                               std::uint32_t bits_per_sample,
                                               std::uint32_t sample_rate, std::uint8_t channels,
                                               std::size_t frames, std::uint64_t request_id,
                                               SenderWriteCompletion completion, void* user_data);
  // The direct path: unpaced 10 ms pieces (the last may be shorter), delivered in order on
  // the task queue. Only 16-bit samples reach the tracks.
  webrtc::Status WriteFramesDirect(const std::uint8_t* data, std::size_t data_bytes,
                                   std::uint32_t bits_per_sample, std::uint32_t sample_rate,
                                   std::uint8_t channels, std::size_t frames);
  // Stops the paced sender (a later paced write starts it again).
  void StopSender();

 private:
  const bool auto_silence_;
  // The sender's format, read by its thread (which must not take the sender's lock).
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<std::uint8_t> channels_{0};
  ScopedRefPtr<webrtc::PloxaAudioSource> source_;
  std::unique_ptr<webrtc::Thread> task_queue_;
  WriteForwarder<PloxaAudioSource> writer_{*this};
  ScopedRefPtr<PloxaAudioSender> sender_;
};

}  // namespace ploxa::devices
