// Echo cancellation, gain control and noise suppression of one microphone track, over the
// WebRTC audio processing module (webrtc-audio-processing 0.3).
//
// A microphone track asks for its own processing, so each track that asks for any has one
// processor: the recorded 10 ms chunks go through `ProcessCapture` on the recording thread
// before the track's senders see them, and, with echo cancellation, every 10 ms chunk the
// selected speaker plays goes through `AnalyzePlayout` on the speaker's thread as the echo's
// reference. The echo canceller estimates the delay between the two itself (the virtual
// devices know nothing of what the host does between speaker and microphone). One lock
// serialises the two threads' calls into the module.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ploxa/devices/user_media.h"
#include "ploxa/webrtc/media_frames.h"

namespace webrtc {
class AudioProcessing;
}

namespace ploxa::devices {

class AudioProcessor {
 public:
  // None when the options ask for no processing, or when the module refuses them.
  static std::unique_ptr<AudioProcessor> Create(const AudioProcessingOptions& options);
  ~AudioProcessor();
  AudioProcessor(const AudioProcessor&) = delete;
  AudioProcessor& operator=(const AudioProcessor&) = delete;

  // The processed chunk, pointing into the processor's own buffer until the next call; the
  // chunk itself when it cannot be processed (not 10 ms, not 1 or 2 channels, a rate outside
  // 8 to 48 kHz).
  ploxa::webrtc::AudioChunk ProcessCapture(const ploxa::webrtc::AudioChunk& chunk);
  // The far end as it is played; ignored unless echo cancellation is on.
  void AnalyzePlayout(const ploxa::webrtc::AudioChunk& chunk);

  bool echo_cancellation() const { return echo_cancellation_; }

 private:
  explicit AudioProcessor(bool echo_cancellation);

  const bool echo_cancellation_;
  std::mutex mutex_;  // guards the module and the buffers below
  std::unique_ptr<::webrtc::AudioProcessing> module_;
  std::vector<float> capture_;  // deinterleaved, channel after channel
  std::vector<float> playout_;
  std::vector<float*> capture_channels_;
  std::vector<float*> playout_channels_;
  std::vector<std::int16_t> output_;
};

}  // namespace ploxa::devices
