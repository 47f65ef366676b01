// The context's audio functions over the device layer: custom audio sources and their
// tracks, and the voice activity detector. Objects cross as pointers to their
// reference-counted base; a pointer of another kind is treated as null.
#include <limits>

#include "host_objects.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/devices/audio_sender.h"
#include "ploxa/devices/voice_activity_detector.h"
#include "ploxa/native/execution_context.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

// Refuses a count that does not fit eight bits, where a plain cast would wrap it: 258 channels
// would become 2 and the buffer would be described with the wrong layout. Zero passes through, so
// judging it is left to the callee.
std::optional<std::uint8_t> channel_count(std::uint32_t channels) {
  if (channels > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
  return static_cast<std::uint8_t>(channels);
}

// The bytes a host buffer of that format holds, as the host describes it.
std::size_t buffer_bytes(std::uint32_t bits_per_sample, std::uint32_t channels,
                         std::size_t frames) {
  // The division is in whole bytes: 480 frames of 2 channels at 16 bits give 480 * 2 * 2 = 1920,
  // and a depth below 8 bits gives 0. With frames as the first factor, the whole product is
  // computed in size_t rather than in 32 bits.
  return frames * channels * (bits_per_sample / 8);
}

// Common path of the async and sync writes. The result has three meanings: 0 when there is no
// source, -1 when the write is refused, otherwise the count the source reports. The completion may
// be null, as the sync entry point passes it.
std::int32_t write_paced(void* source_object, const std::int16_t* samples,
                         std::uint32_t bits_per_sample, std::uint32_t sample_rate,
                         std::uint32_t channels, std::size_t frames, std::uint64_t request_id,
                         devices::SenderWriteCompletion completion, void* user_data) {
  // Both conversions come first because neither can fail loudly: a bad handle gives null and a bad
  // count gives an empty optional, and the checks below decide which result each one earns.
  auto* source = host_object<devices::PloxaAudioSource>(source_object);
  auto count = channel_count(channels);
  // Tested before the arguments, so a write without a source answers 0 even when its channel count
  // or samples would have earned -1.
  if (source == nullptr) return 0;
  if (!count || samples == nullptr) return -1;
  // The samples go down as bytes with an explicit size, because bits_per_sample describes the
  // format, not the int16_t pointer. Dereferencing count relies on the check above having returned
  // for an empty one.
  auto written =
      source->WriteFramesPaced(reinterpret_cast<const std::uint8_t*>(samples),
                               buffer_bytes(bits_per_sample, channels, frames), bits_per_sample,
                               sample_rate, *count, frames, request_id, completion, user_data);
  if (!written.ok()) {
    PLOXA_WARN(kLogTarget, "Custom audio write refused: {}", written.error().message);
    return -1;
  }
  // Capped while still a size_t: a value above 2147483647 could otherwise turn negative in the
  // cast and be taken for a refusal.
  return static_cast<std::int32_t>(
      std::min<std::size_t>(written.value(), std::numeric_limits<std::int32_t>::max()));
}

// The track is made by the installed context's factory, so a context is needed as well as a
// source, and null is returned if either is missing. The host receives what register_custom_track
// returns, not the factory's own result.
void* create_custom_audio_track(void* source_object) {
  ExecutionContext* context = execution_context();
  auto* source = host_object<devices::PloxaAudioSource>(source_object);
  if (context == nullptr || source == nullptr) return nullptr;
  return register_custom_track(context->webrtc().factory()->CreateAudioTrack(source->source()));
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;
namespace devices = ploxa::devices;

extern "C" {

void* ploxa_core_context_create_custom_audio_source(void) {
  // No execution context is looked up here, unlike for the track made from the source later.
  return guarded("ploxa_core_context_create_custom_audio_source", static_cast<void*>(nullptr),
                 [] { return hand_out(devices::PloxaAudioSource::Create()); });
}

void* ploxa_core_context_create_custom_audio_source_with_silence(uint32_t sample_rate,
                                                                 uint32_t channels) {
  // The lambda spells out its return type because it returns both a bare nullptr and a pointer,
  // from which the compiler could not deduce one type.
  return guarded("ploxa_core_context_create_custom_audio_source_with_silence",
                 static_cast<void*>(nullptr), [&]() -> void* {
                   auto count = channel_count(channels);
                   // A count above 255 gives null without a log line, while a refusal by
                   // CreateWithSilence below is logged with its reason.
                   if (!count) return nullptr;
                   auto source = devices::PloxaAudioSource::CreateWithSilence(sample_rate, *count);
                   if (!source.ok()) {
                     PLOXA_WARN(ploxa::native::ffi::kLogTarget, "Custom audio source refused: {}",
                                source.error().message);
                     return nullptr;
                   }
                   return hand_out(source.value());
                 });
}

// The direct write has no result and no completion, so the host is not told whether the frames
// were taken. Missing source, missing samples and an oversized channel count are dropped silently;
// only a refusal by the source itself leaves a warning.
void ploxa_core_context_custom_audio_source_write_frames(void* source, const int16_t* samples,
                                                         uint32_t bits_per_sample,
                                                         uint32_t sample_rate, uint32_t channels,
                                                         size_t frames) {
  guarded_void("ploxa_core_context_custom_audio_source_write_frames", [&] {
    auto* audio = host_object<devices::PloxaAudioSource>(source);
    auto count = channel_count(channels);
    if (audio == nullptr || !count || samples == nullptr) return;
    auto written = audio->WriteFramesDirect(reinterpret_cast<const std::uint8_t*>(samples),
                                            buffer_bytes(bits_per_sample, channels, frames),
                                            bits_per_sample, sample_rate, *count, frames);
    if (!written.ok()) {
      PLOXA_WARN(ploxa::native::ffi::kLogTarget, "Custom audio write refused: {}",
                 written.error().message);
    }
  });
}

// The request_id and user_data are passed through with the completion, so the host can match a
// call back to its write. The immediate result follows write_paced: 0, -1 or a count.
int32_t ploxa_core_context_custom_audio_source_write_frames_async(
    void* source, const int16_t* samples, uint32_t bits_per_sample, uint32_t sample_rate,
    uint32_t channels, size_t frames, uint64_t request_id,
    void (*completion)(void* user_data, uint64_t request_id, size_t frames), void* user_data) {
  return guarded("ploxa_core_context_custom_audio_source_write_frames_async", std::int32_t{-1},
                 [&] {
                   return write_paced(source, samples, bits_per_sample, sample_rate, channels,
                                      frames, request_id, completion, user_data);
                 });
}

int32_t ploxa_core_context_custom_audio_source_write_frames_sync(void* source,
                                                                 const int16_t* samples,
                                                                 uint32_t bits_per_sample,
                                                                 uint32_t sample_rate,
                                                                 uint32_t channels, size_t frames) {
  // Takes the same paced path as the async write, with request id 0 and no completion; those
  // arguments are all that sets the two apart at this level.
  return guarded("ploxa_core_context_custom_audio_source_write_frames_sync", std::int32_t{-1}, [&] {
    return write_paced(source, samples, bits_per_sample, sample_rate, channels, frames, 0, nullptr,
                       nullptr);
  });
}

void* ploxa_core_context_create_custom_audio_track(void* source) {
  return guarded("ploxa_core_context_create_custom_audio_track", static_cast<void*>(nullptr),
                 [&] { return create_custom_audio_track(source); });
}

// Only the channel count is checked here. The reset period and sample rate go to Create as given,
// and its refusal becomes a warning and a null result.
void* ploxa_core_context_create_vad(uint32_t reset_period_ms, uint32_t sample_rate,
                                    uint32_t channels) {
  return guarded("ploxa_core_context_create_vad", static_cast<void*>(nullptr), [&]() -> void* {
    auto count = channel_count(channels);
    if (!count) return nullptr;
    auto vad = devices::PloxaWebrtcVad::Create(reset_period_ms, sample_rate, *count);
    if (!vad.ok()) {
      PLOXA_WARN(ploxa::native::ffi::kLogTarget, "Voice activity detector refused: {}",
                 vad.error().message);
      return nullptr;
    }
    return hand_out(vad.value());
  });
}

float ploxa_core_context_vad_analyze(void* vad, const int16_t* samples, size_t frames) {
  return guarded("ploxa_core_context_vad_analyze", 0.0f, [&] {
    // Null samples score 0 without reaching the detector. A null detector is not filtered here but
    // handed on to the analyze function. The literal is a float so that both returns deduce the
    // same type.
    if (samples == nullptr) return 0.0f;
    return devices::webrtc_ploxa_vad_analyze(host_object<devices::PloxaWebrtcVad>(vad), samples,
                                             frames);
  });
}

}  // extern "C"
