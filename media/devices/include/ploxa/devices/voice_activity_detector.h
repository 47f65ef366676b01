// The voice activity detector: how likely 10 ms of the host's 16-bit audio holds speech.
//
// `PloxaWebrtcVad` judges each 10 ms chunk with the WebRTC audio processing module (Debian's
// webrtc-audio-processing): its noise suppressor tracks the noise floor and rates each frame's
// speech probability against it, and its voice detector (at its strictest setting) judges the
// denoised frame. The answer is the suppressor's speech probability when the detector hears
// voice, and 0.0 when it does not: the detector alone takes steady broadband noise for voice,
// the suppressor's probability alone keeps a floor of a few percent in silence. Each call
// advances the module by one 10 ms frame, so successive calls should carry consecutive audio;
// its state is reset every reset period. Independent of calls; one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ploxa/devices/audio_types.h"

namespace webrtc {
class AudioProcessing;
}  // namespace webrtc

namespace ploxa::devices {

class PloxaWebrtcVad : public RefCountInterface {
 public:
  // Refuses a reset period that is not a positive multiple of 10 ms, a rate that is not a
  // multiple of 100 Hz from 8 kHz to 48 kHz, and channel counts other than 1 and 2.
  static webrtc::Result<ScopedRefPtr<PloxaWebrtcVad>> Create(std::uint32_t reset_period_ms,
                                                             std::uint32_t sample_rate,
                                                             std::uint8_t channels);
  PloxaWebrtcVad(std::uint32_t reset_period_ms, std::uint32_t sample_rate, std::uint8_t channels);
  ~PloxaWebrtcVad() override;

  // The speech probability of the first 10 ms of `samples` (interleaved); 0.0 when fewer
  // frames than 10 ms are given.
  float Analyze(const std::int16_t* samples, std::size_t frame_count);

 private:
  bool Start();

  std::uint32_t reset_period_ms_;
  std::uint32_t sample_rate_;
  std::uint8_t channels_;
  std::vector<std::int16_t> mono_;
  std::vector<float> input_;
  std::vector<float> output_;
  std::unique_ptr<::webrtc::AudioProcessing> module_;
  std::uint32_t frames_since_reset_ = 0;
};

// 0.0 for a null detector.
float webrtc_ploxa_vad_analyze(PloxaWebrtcVad* detector, const std::int16_t* samples,
                               std::size_t frame_count);

}  // namespace ploxa::devices
