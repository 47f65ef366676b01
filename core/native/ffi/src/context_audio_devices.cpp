// The context's virtual audio devices over the device manager: its audio device module,
// virtual microphones and speakers, and their selection. Objects cross as pointers to their
// reference-counted base; a pointer of another kind is treated as null.
#include <limits>

#include "audio_module_request.h"
#include "host_objects.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/devices/device_manager.h"
#include "ploxa/native/execution_context.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

// The shared one, which the optional overload below would otherwise hide.
using ffi::hand_out;

// Turns an empty optional into null, so a device manager's answer can be returned to the host
// directly. The inner call passes a ScopedRefPtr, not an optional, and therefore picks the shared
// overload instead of recursing.
template <class T>
void* hand_out(const std::optional<webrtc::ScopedRefPtr<T>>& object) {
  return object ? hand_out(*object) : nullptr;
}

// Ends a device creation: the object goes to the host on success, and on failure the reason goes
// to the log and the host gets null. The text in what starts the log line, as in "Virtual
// microphone refused: ...".
template <class T>
void* hand_out_created(const webrtc::Result<webrtc::ScopedRefPtr<T>>& created,
                       std::string_view what) {
  if (!created.ok()) {
    PLOXA_WARN(kLogTarget, "{} refused: {}", what, created.error().message);
    return nullptr;
  }
  return hand_out(created.value());
}

// Folds a Result into the host's int32_t convention, -1 for any error and the value otherwise.
// Errors that should not count as failures must be handled before calling this, as the microphone
// write does.
std::int32_t as_count(const webrtc::Result<std::size_t>& result, std::string_view what) {
  if (!result.ok()) {
    PLOXA_WARN(kLogTarget, "{} refused: {}", what, result.error().message);
    return -1;
  }
  // The cap keeps a huge value from turning negative and being mistaken for the -1 above;
  // 3000000000 is reported as 2147483647.
  return static_cast<std::int32_t>(
      std::min<std::size_t>(result.value(), std::numeric_limits<std::int32_t>::max()));
}

// A device's buffer of `frames` frames, in bytes.
std::size_t device_bytes(const devices::PloxaVirtualAudioDevice& device, std::size_t frames) {
  // The channel count comes from the device, not from the host's call: 160 frames on a 2-channel
  // device are 160 * 2 * 2 = 640 bytes. The reference means callers must rule out a null device
  // first.
  return frames * device.Channels() * sizeof(std::int16_t);
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native;
using namespace ploxa::native::ffi;
namespace devices = ploxa::devices;

extern "C" {

// Finds the peer connection factory in one of two ways. During context creation, the host's
// callback receives a handle that stands for the engine's request, and the factory is taken from
// there. At other times the installed context supplies it. In both cases the manager first creates
// its module and is then asked for it.
void* ploxa_core_context_create_audio_device_module(void* device_manager,
                                                    void* task_queue_factory) {
  return guarded(
      "ploxa_core_context_create_audio_device_module", static_cast<void*>(nullptr), [&]() -> void* {
        auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
        if (manager == nullptr) return nullptr;
        // Asked by the engine while it builds the context: the handle names its factory.
        if (auto* factory = AudioModuleRequest::factory_for(task_queue_factory)) {
          // This branch is needed because create_context installs the context only after it is
          // fully built, so execution_context() would still be null here. The handle is only
          // compared with the current request, not dereferenced, and it stops matching once the
          // callback has returned.
          manager->CreateAudioDeviceModule(ploxa::webrtc::PeerConnectionFactory::retain(factory));
          return hand_out(manager->AudioDeviceModule());
        }
        // Reached with a null handle or one that is not the current request. Without an installed
        // context there is no factory to use, and the answer is null.
        ExecutionContext* context = execution_context();
        if (context == nullptr) return nullptr;
        manager->CreateAudioDeviceModule(context->webrtc().factory());
        return hand_out(manager->AudioDeviceModule());
      });
}

void* ploxa_core_context_create_virtual_microphone_device(void* device_manager, const char* name,
                                                          uint32_t sample_rate, uint32_t channels,
                                                          int non_blocking) {
  return guarded(
      "ploxa_core_context_create_virtual_microphone_device", static_cast<void*>(nullptr),
      [&]() -> void* {
        auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
        // The limit is tested before the cast to eight bits further down, which would otherwise
        // turn 257 channels into 1.
        if (manager == nullptr || channels > 255) return nullptr;
        // A name that read_text does not yield becomes an empty string, and any nonzero
        // non_blocking counts as true.
        return hand_out_created(
            manager->CreateMicrophoneDevice(read_text(name).value_or(""), sample_rate,
                                            static_cast<std::uint8_t>(channels), non_blocking != 0),
            "Virtual microphone");
      });
}

// Answers 0 when nothing was written because there is no microphone or it is not in a state to
// take frames, -1 for null samples or another refusal, and otherwise the count from WriteFrames,
// capped by as_count.
int32_t ploxa_core_context_virtual_microphone_device_write_frames(
    void* microphone, const int16_t* samples, size_t frames, uint64_t request_id,
    void (*completion)(void* user_data, uint64_t request_id, size_t frames), void* user_data) {
  return guarded(
      "ploxa_core_context_virtual_microphone_device_write_frames", std::int32_t{-1},
      [&]() -> std::int32_t {
        auto* mic = host_object<devices::PloxaVirtualMicrophoneDevice>(microphone);
        // Must come before the write, since device_bytes reads the channel count from the
        // microphone.
        if (mic == nullptr) return 0;
        if (samples == nullptr) return -1;
        auto written = mic->WriteFrames(samples, device_bytes(*mic, frames), frames, request_id,
                                        completion, user_data);
        // Dropped unsent because the microphone stopped under it: as a write to a
        // microphone that is off, nothing was written (not a failure of the host's).
        if (!written.ok() && written.error().kind == ploxa::webrtc::ErrorKind::kInvalidState) {
          return 0;
        }
        // Only success and the remaining error kinds get here. Had the invalid-state case come
        // this far, it would have been logged as a refusal and answered with -1.
        return as_count(written, "Virtual microphone write");
      });
}

void* ploxa_core_context_get_selected_microphone_device(void* device_manager) {
  return guarded("ploxa_core_context_get_selected_microphone_device", static_cast<void*>(nullptr),
                 [&]() -> void* {
                   auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
                   return manager ? hand_out(manager->GetSelectedMicrophoneDevice()) : nullptr;
                 });
}

void* ploxa_core_context_create_virtual_speaker_device(void* device_manager, const char* name,
                                                       uint32_t sample_rate, uint32_t channels,
                                                       int non_blocking) {
  return guarded(
      "ploxa_core_context_create_virtual_speaker_device", static_cast<void*>(nullptr),
      [&]() -> void* {
        // Same rules as for the virtual microphone: no manager or more than 255 channels gives
        // null without a log line, while a refusal by the manager is logged.
        auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
        if (manager == nullptr || channels > 255) return nullptr;
        return hand_out_created(
            manager->CreateSpeakerDevice(read_text(name).value_or(""), sample_rate,
                                         static_cast<std::uint8_t>(channels), non_blocking != 0),
            "Virtual speaker");
      });
}

int32_t ploxa_core_context_virtual_speaker_device_read_frames(
    void* speaker, int16_t* samples, size_t frames, uint64_t request_id,
    void (*completion)(void* user_data, uint64_t request_id, const int16_t* samples, size_t frames),
    void* user_data) {
  return guarded("ploxa_core_context_virtual_speaker_device_read_frames", std::int32_t{-1},
                 [&]() -> std::int32_t {
                   auto* device = host_object<devices::PloxaVirtualSpeakerDevice>(speaker);
                   if (device == nullptr) return 0;
                   // With a null buffer the byte size is passed as 0 while frames keeps its value,
                   // so the size never claims memory that is not there. The result goes back
                   // unchanged, without the conversion in as_count.
                   return devices::webrtc_ploxa_virtual_speaker_device_read_frames(
                       device, samples, samples == nullptr ? 0 : device_bytes(*device, frames),
                       frames, request_id, completion, user_data);
                 });
}

int32_t ploxa_core_context_select_speaker_device(void* device_manager, const char* name) {
  return guarded("ploxa_core_context_select_speaker_device", std::int32_t{0}, [&] {
    auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
    if (manager == nullptr) return std::int32_t{0};
    // The answer is 1 only when the manager reports the selection as made; a missing manager and a
    // failed selection both give 0. A missing name is looked up as an empty string.
    return manager->SelectSpeakerDevice(read_text(name).value_or("")) ? std::int32_t{1}
                                                                      : std::int32_t{0};
  });
}

void* ploxa_core_context_get_selected_speaker_device(void* device_manager) {
  return guarded("ploxa_core_context_get_selected_speaker_device", static_cast<void*>(nullptr),
                 [&]() -> void* {
                   auto* manager = host_object<devices::PloxaDeviceManager>(device_manager);
                   // The manager is tested inside the expression, so a missing one gives null
                   // before any device is asked for.
                   return manager ? hand_out(manager->GetSelectedSpeakerDevice()) : nullptr;
                 });
}

}  // extern "C"
