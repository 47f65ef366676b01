// Remote audio for the host: the audio renderer.
//
// A renderer attaches to one audio track as a sink and hands the host every 10 ms chunk the
// track plays, converted to the rate and channel count the host asked for, as a new
// `PloxaAudioData` of its own (later chunks never overwrite one the host still holds). The
// track's delivery thread only converts and queues; the renderer's own thread calls the
// host's callback, so a slow host never blocks the engine. The queue is bounded: when the
// host falls behind, the oldest chunks are dropped and counted. Releasing the renderer removes
// the sink and stops its thread: no callback runs after that.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ploxa/devices/audio_types.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::devices {

class Resampler;

// One chunk of remote audio for the host.
class PloxaAudioData : public RefCountInterface {
 public:
  static ScopedRefPtr<PloxaAudioData> Create(std::uint32_t bits_per_sample,
                                             std::uint32_t sample_rate, std::size_t channels,
                                             std::size_t frames);
  PloxaAudioData(std::uint32_t bits_per_sample, std::uint32_t sample_rate, std::size_t channels,
                 std::size_t frames);

  std::uint32_t bits_per_sample() const { return bits_per_sample_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::size_t num_channels() const { return channels_; }
  std::size_t num_audio_frames() const { return frames_; }
  const std::uint8_t* audio_frames() const { return bytes_.data(); }
  std::uint8_t* MutData() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::uint32_t bits_per_sample_;
  std::uint32_t sample_rate_;
  std::size_t channels_;
  std::size_t frames_;
  std::vector<std::uint8_t> bytes_;
};

using AudioRendererCallback = std::function<void(ScopedRefPtr<PloxaAudioData>)>;

class PloxaAudioRenderer : public RefCountInterface {
 public:
  static constexpr std::size_t kDefaultQueueChunks = 50;  // 500 ms

  // Refuses a track that is not audio and formats other than 1 or 2 channels at a multiple
  // of 100 Hz.
  static webrtc::Result<ScopedRefPtr<PloxaAudioRenderer>> Create(
      webrtc::MediaStreamTrack track, std::uint32_t sample_rate, std::size_t channels,
      AudioRendererCallback callback, std::size_t queue_chunks = kDefaultQueueChunks);
  PloxaAudioRenderer(webrtc::MediaStreamTrack track, std::uint32_t sample_rate,
                     std::size_t channels, AudioRendererCallback callback,
                     std::size_t queue_chunks);
  ~PloxaAudioRenderer() override;

  // Chunks dropped because the host fell behind.
  std::uint64_t dropped() const { return dropped_.load(); }

  // The track's delivery (its thread): converts and queues.
  void OnData(const webrtc::AudioChunk& chunk);

 private:
  // What the track delivers to: a member, not the renderer itself, so that it stays whole
  // while the destructor takes it off the track, past a delivery in flight.
  class Sink final : public webrtc::AudioTrackSinkInterface {
   public:
    explicit Sink(PloxaAudioRenderer& owner) : owner_(owner) {}
    void OnData(const webrtc::AudioChunk& chunk) override { owner_.OnData(chunk); }

   private:
    PloxaAudioRenderer& owner_;
  };

  void Run();

  webrtc::MediaStreamTrack track_;
  std::uint32_t sample_rate_;
  std::size_t channels_;
  AudioRendererCallback callback_;
  // The delivery thread's conversion state.
  std::unique_ptr<Resampler> resampler_;
  std::vector<std::int16_t> remixed_;
  std::uint64_t last_log_us_ = 0;
  CppQueue<ScopedRefPtr<PloxaAudioData>> queue_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
  Sink sink_{*this};
};

}  // namespace ploxa::devices
