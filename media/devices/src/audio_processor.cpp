#include "audio_processor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>

#include "ploxa/common_utils/log/log.h"

namespace ploxa::devices {
namespace {

constexpr const char* kProcessorLog = "ploxa_devices::audio_processing";

// What the module can take: 10 ms of one or two channels at 8 to 48 kHz.
bool processable(const ploxa::webrtc::AudioChunk& chunk) {
  return chunk.samples != nullptr && (chunk.channels == 1 || chunk.channels == 2) &&
         chunk.sample_rate >= 8000 && chunk.sample_rate <= 48000 &&
         chunk.frames == static_cast<std::size_t>(chunk.sample_rate / 100);
}

// Interleaved 16-bit samples to the module's deinterleaved floats in [-1, 1].
void deinterleave(const ploxa::webrtc::AudioChunk& chunk, std::vector<float>& out,
                  std::vector<float*>& channels) {
  out.resize(chunk.frames * chunk.channels);
  channels.resize(chunk.channels);
  for (std::size_t c = 0; c < chunk.channels; ++c) {
    channels[c] = out.data() + c * chunk.frames;
    for (std::size_t i = 0; i < chunk.frames; ++i) {
      channels[c][i] = static_cast<float>(chunk.samples[i * chunk.channels + c]) / 32768.0F;
    }
  }
}

bool configure(::webrtc::AudioProcessing& module, const AudioProcessingOptions& options) {
  bool ok = module.high_pass_filter()->Enable(options.highpass_filter) == 0;
  if (options.echo_cancellation) {
    auto* echo = module.echo_cancellation();
    ok = ok && echo->enable_drift_compensation(false) == 0 &&
         echo->set_suppression_level(::webrtc::EchoCancellation::kHighSuppression) == 0 &&
         echo->Enable(true) == 0;
  }
  if (options.auto_gain_control) {
    // Digital only: a virtual microphone has no analog volume to steer.
    auto* gain = module.gain_control();
    ok = ok && gain->set_mode(::webrtc::GainControl::kAdaptiveDigital) == 0 &&
         gain->set_target_level_dbfs(3) == 0 && gain->set_compression_gain_db(9) == 0 &&
         gain->enable_limiter(true) == 0 && gain->Enable(true) == 0;
  }
  if (options.noise_suppression) {
    auto* noise = module.noise_suppression();
    ok = ok && noise->set_level(::webrtc::NoiseSuppression::kHigh) == 0 && noise->Enable(true) == 0;
  }
  return ok;
}

}  // namespace

std::unique_ptr<AudioProcessor> AudioProcessor::Create(const AudioProcessingOptions& options) {
  if (!options.echo_cancellation && !options.auto_gain_control && !options.noise_suppression &&
      !options.highpass_filter) {
    return nullptr;
  }
  ::webrtc::Config config;
  // The delay between what the speaker plays and what the microphone records is the host's
  // (it reads the one and writes the other): the canceller finds it itself, over the longer
  // filter that tolerates it moving.
  config.Set<::webrtc::DelayAgnostic>(new ::webrtc::DelayAgnostic(options.echo_cancellation));
  config.Set<::webrtc::ExtendedFilter>(new ::webrtc::ExtendedFilter(options.echo_cancellation));
  // The experimental gain control steers an analog volume, which we do not have.
  config.Set<::webrtc::ExperimentalAgc>(new ::webrtc::ExperimentalAgc(false));
  std::unique_ptr<AudioProcessor> processor(new AudioProcessor(options.echo_cancellation));
  processor->module_.reset(::webrtc::AudioProcessing::Create(config));
  if (!processor->module_ || !configure(*processor->module_, options)) {
    PLOXA_ERROR(kProcessorLog, "the audio processing module refused the microphone's options");
    return nullptr;
  }
  PLOXA_INFO(kProcessorLog, "microphone processing: aec {}, agc {}, ns {}, hf {}",
             options.echo_cancellation, options.auto_gain_control, options.noise_suppression,
             options.highpass_filter);
  return processor;
}

AudioProcessor::AudioProcessor(bool echo_cancellation) : echo_cancellation_(echo_cancellation) {}

AudioProcessor::~AudioProcessor() = default;

ploxa::webrtc::AudioChunk AudioProcessor::ProcessCapture(const ploxa::webrtc::AudioChunk& chunk) {
  if (!processable(chunk)) return chunk;
  std::lock_guard lock(mutex_);
  auto& channels = capture_channels_;
  deinterleave(chunk, capture_, channels);
  const ::webrtc::StreamConfig config(chunk.sample_rate, static_cast<int>(chunk.channels));
  // Required with echo cancellation on; the delay-agnostic canceller does not read it.
  if (echo_cancellation_) module_->set_stream_delay_ms(0);
  if (module_->ProcessStream(channels.data(), config, config, channels.data()) != 0) return chunk;
  output_.resize(chunk.frames * chunk.channels);
  for (std::size_t c = 0; c < chunk.channels; ++c) {
    for (std::size_t i = 0; i < chunk.frames; ++i) {
      const float scaled = std::round(channels[c][i] * 32768.0F);
      output_[i * chunk.channels + c] =
          static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
    }
  }
  ploxa::webrtc::AudioChunk processed = chunk;
  processed.samples = output_.data();
  return processed;
}

void AudioProcessor::AnalyzePlayout(const ploxa::webrtc::AudioChunk& chunk) {
  if (!echo_cancellation_ || !processable(chunk)) return;
  std::lock_guard lock(mutex_);
  auto& channels = playout_channels_;
  deinterleave(chunk, playout_, channels);
  const ::webrtc::StreamConfig config(chunk.sample_rate, static_cast<int>(chunk.channels));
  module_->ProcessReverseStream(channels.data(), config, config, channels.data());
}

}  // namespace ploxa::devices
