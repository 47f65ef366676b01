/*
 * Scores how likely the first 10 ms of a buffer are to hold speech, from 0 to 1, with WebRTC's
 * audio processing module. `Create` checks the settings and returns a detector only once `Start`
 * has set up the module, which `Analyze` relies on. The score is the noise suppressor's speech
 * probability, let through only when the voice detector also hears a voice.
 */
#include "ploxa/devices/voice_activity_detector.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

#include <fmt/format.h>

namespace ploxa::devices {
namespace {

webrtc::RtcError vad_invalid(std::string message) {
  return {webrtc::ErrorKind::kInvalidArgument, std::move(message)};
}

}  // namespace

webrtc::Result<ScopedRefPtr<PloxaWebrtcVad>> PloxaWebrtcVad::Create(std::uint32_t reset_period_ms,
                                                                    std::uint32_t sample_rate,
                                                                    std::uint8_t channels) {
  // `Analyze` measures the period in 10 ms chunks, so it has to be a whole number of them.
  if (reset_period_ms == 0 || reset_period_ms % 10 != 0) {
    return vad_invalid(
        fmt::format("reset period of {} ms is not a positive multiple of 10 ms", reset_period_ms));
  }
  // A multiple of 100 Hz makes 10 ms a whole number of frames: 441 at 44100 Hz, while 11025 Hz is
  // refused.
  if (sample_rate < 8000 || sample_rate > 48000 || sample_rate % 100 != 0) {
    return vad_invalid(fmt::format(
        "sample rate {} Hz is not a multiple of 100 Hz from 8000 to 48000", sample_rate));
  }
  if (channels != 1 && channels != 2) {
    return vad_invalid(fmt::format("{} channels: only 1 or 2 are supported", channels));
  }
  auto detector = make_ref_counted<PloxaWebrtcVad>(reset_period_ms, sample_rate, channels);
  if (!detector->Start()) {
    return webrtc::RtcError{webrtc::ErrorKind::kInternal,
                            "the audio processing module refused the voice detector"};
  }
  return detector;
}

PloxaWebrtcVad::PloxaWebrtcVad(std::uint32_t reset_period_ms, std::uint32_t sample_rate,
                               std::uint8_t channels)
    : reset_period_ms_(reset_period_ms),
      sample_rate_(sample_rate),
      channels_(channels),
      mono_(sample_rate / 100),
      input_(sample_rate / 100),
      output_(sample_rate / 100) {}

PloxaWebrtcVad::~PloxaWebrtcVad() = default;

bool PloxaWebrtcVad::Start() {
  module_.reset(::webrtc::AudioProcessing::Create());
  if (!module_) return false;
  auto* suppression = module_->noise_suppression();
  auto* detection = module_->voice_detection();
  // These setters return 0 on success, and the chain stops at the first one that fails.
  return suppression->Enable(true) == 0 &&
         suppression->set_level(::webrtc::NoiseSuppression::kModerate) == 0 &&
         detection->Enable(true) == 0 &&
         detection->set_likelihood(::webrtc::VoiceDetection::kVeryLowLikelihood) == 0 &&
         detection->set_frame_size_ms(10) == 0;
}

float PloxaWebrtcVad::Analyze(const std::int16_t* samples, std::size_t frame_count) {
  const std::size_t chunk = sample_rate_ / 100;
  // Less than one chunk scores 0, and frames past the first chunk are ignored: at 16000 Hz, 160 of
  // 400 frames are used.
  if (samples == nullptr || frame_count < chunk) return 0.0F;
  const std::int16_t* mono = samples;
  if (channels_ == 2) {
    mix_stereo_channels(samples, mono_.data(), static_cast<std::int64_t>(chunk));
    mono = mono_.data();
  }
  // Scales to the float range the module expects: -32768 becomes -1.0 and 16384 becomes 0.5.
  for (std::size_t i = 0; i < chunk; ++i) input_[i] = static_cast<float>(mono[i]) / 32768.0F;
  // With a period of 30 ms, three chunks are analyzed and the fourth call first clears what the
  // module has adapted to.
  if (frames_since_reset_ * 10 >= reset_period_ms_) {
    module_->Initialize();
    frames_since_reset_ = 0;
  }
  ++frames_since_reset_;
  const ::webrtc::StreamConfig config(static_cast<int>(sample_rate_), 1);
  const float* source[] = {input_.data()};
  float* destination[] = {output_.data()};
  if (module_->ProcessStream(source, config, config, destination) != 0) return 0.0F;
  // Valid only after `ProcessStream`, as it describes the chunk just processed.
  if (!module_->voice_detection()->stream_has_voice()) return 0.0F;
  return std::clamp(module_->noise_suppression()->speech_probability(), 0.0F, 1.0F);
}

float webrtc_ploxa_vad_analyze(PloxaWebrtcVad* detector, const std::int16_t* samples,
                               std::size_t frame_count) {
  if (detector == nullptr) return 0.0F;
  return detector->Analyze(samples, frame_count);
}

}  // namespace ploxa::devices
