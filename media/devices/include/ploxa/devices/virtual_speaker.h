// The call's playout for the host: the speaker proxy and virtual speakers.
//
// `PloxaVirtualSpeakerProxy` (one per audio device module) runs the thread
// "ploxa-speaker-proxy": every 10 ms, on absolute deadlines, it pulls 10 ms of mixed playout
// from the module's `AudioDeviceBuffer` and hands it to its observers (the module, which
// forwards to the selected speaker) under its lock, so unregistering waits for a delivery.
// Its format can change while it runs (`SetFormat`); the next pull takes it.
//
// `PloxaVirtualSpeakerDevice` converts each block to its own rate and channels on the proxy
// thread and keeps the two newest. The host reads any amount: a blocking read fills the
// caller's buffer and wakes the caller; a non-blocking read fills a block of the speaker's own
// and calls the host's completion with it. Reads are served one at a time, in order, by the
// speaker's own thread (named after the device); leftover samples of a block lead the next
// read. `Stop` completes every pending read with what it got (the rest stays silent or, for a
// blocking read, untouched) and reports the frames really filled.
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

namespace ploxa::devices {

class Resampler;

class PloxaVirtualSpeakerProxyObserver {
 public:
  virtual ~PloxaVirtualSpeakerProxyObserver() = default;
  virtual void OnAudioFrames(const std::int16_t* frames, std::size_t frame_count,
                             std::uint32_t sample_rate, std::size_t channels) = 0;
};

class PloxaVirtualSpeakerProxy : public RefCountInterface {
 public:
  static ScopedRefPtr<PloxaVirtualSpeakerProxy> Create(std::uint32_t sample_rate,
                                                       std::size_t channels,
                                                       AudioDeviceBuffer* audio_device_buffer);
  PloxaVirtualSpeakerProxy(std::uint32_t sample_rate, std::size_t channels,
                           AudioDeviceBuffer* audio_device_buffer);
  ~PloxaVirtualSpeakerProxy() override;

  std::int32_t Start();
  std::int32_t Stop();
  bool Started() const;
  // The rate and channels of the pulls from the next one on.
  void SetFormat(std::uint32_t sample_rate, std::size_t channels);
  std::uint32_t SampleRate() const { return static_cast<std::uint32_t>(format_.load() >> 8); }
  std::size_t Channels() const { return format_.load() & 0xff; }
  void RegisterObserver(PloxaVirtualSpeakerProxyObserver* observer);
  void UnregisterObserver(PloxaVirtualSpeakerProxyObserver* observer);

 private:
  void Run();

  mutable std::mutex mutex_;  // guards observers_ and the start/stop transitions
  std::atomic<bool> running_{false};
  // The rate above the channel count in one word: a pull never takes half a change.
  std::atomic<std::uint64_t> format_;
  AudioDeviceBuffer* buffer_;
  std::thread thread_;
  std::vector<PloxaVirtualSpeakerProxyObserver*> observers_;
};

// Completion of a non-blocking read: (user data, request id, samples or null, frames filled).
using SpeakerReadCompletion = void (*)(void* user_data, std::uint64_t request_id,
                                       const std::int16_t* samples, std::size_t frames);

class PloxaVirtualSpeakerDevice : public PloxaVirtualAudioDevice,
                                  public PloxaVirtualSpeakerProxyObserver {
 public:
  // Refuses formats other than 1 or 2 channels at a multiple of 100 Hz.
  static webrtc::Result<ScopedRefPtr<PloxaVirtualSpeakerDevice>> Create(std::string name,
                                                                        std::uint32_t sample_rate,
                                                                        std::uint8_t channels,
                                                                        bool non_blocking);
  PloxaVirtualSpeakerDevice(std::string name, std::uint32_t sample_rate, std::uint8_t channels,
                            bool non_blocking);
  ~PloxaVirtualSpeakerDevice() override;

  bool NonBlocking() const { return non_blocking_; }
  bool Started() const override;
  std::int32_t Start() override;
  std::int32_t Stop() override;

  // On the proxy thread: converts and keeps the block (also while stopped).
  void OnAudioFrames(const std::int16_t* frames, std::size_t frame_count, std::uint32_t sample_rate,
                     std::size_t channels) override;

  // Fills `destination` (`destination_bytes` long) with `frames` frames and answers the frames
  // really filled: fewer when `Stop` cut the read short, 0 when stopped. A destination shorter
  // than the frames need is refused.
  webrtc::Result<std::size_t> ReadAudioFramesBlock(std::int16_t* destination,
                                                   std::size_t destination_bytes,
                                                   std::size_t frames);
  // Queues a read of `frames` frames; the completion runs on the speaker's thread with them
  // (valid during the call only), or at once with null and 0 when stopped or for 0 frames.
  // A null completion is refused.
  webrtc::Status ReadAudioFramesNonBlock(std::size_t frames, std::uint64_t request_id,
                                         SpeakerReadCompletion completion, void* user_data);

 private:
  class BlockingCompletion;
  class AsyncCompletion;

  void Run();
  // Fills the event's block; answers the frames filled.
  std::size_t Serve(const PloxaAudioEvent& event);

  std::atomic<bool> started_{false};
  const bool non_blocking_;
  mutable std::mutex mutex_;  // guards start/stop transitions and the queueing of reads
  // The proxy thread's conversion state.
  std::vector<std::int16_t> remixed_;
  std::unique_ptr<Resampler> resampler_;
  std::uint64_t deliveries_ = 0;
  // The speaker thread's staging block: the rest of the last block popped.
  std::vector<std::int16_t> staging_;
  std::size_t staging_pos_ = 0;
  CppQueue<PloxaAudioEvent> events_;
  CppQueue<ScopedRefPtr<PloxaAudioBuffer>> blocks_{2};
  std::thread thread_;
};

// The flat read: a non-blocking speaker queues a read with the completion (the destination is
// ignored); a blocking one fills the destination (request id and completion are ignored).
// Answers 0 for a null speaker, -1 for a refused read, else the frames filled (blocking) or 0.
std::int32_t webrtc_ploxa_virtual_speaker_device_read_frames(
    PloxaVirtualSpeakerDevice* speaker, std::int16_t* destination, std::size_t destination_bytes,
    std::size_t frames, std::uint64_t request_id, SpeakerReadCompletion completion,
    void* user_data);

}  // namespace ploxa::devices
