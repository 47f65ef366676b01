/*
 * Applies a user's microphone choice to the host and logs changes of camera or microphone.
 * apply_audio_device digs the device id out of a partial settings update and sets, resets or
 * leaves the host's audio device. The two maybe_log functions share one template, which looks up
 * the old and new ids in a given device list and writes a debug line on a change; they alter
 * nothing.
 */
#include <optional>
#include <string>
#include <vector>

#include "ploxa/api_settings/debug.h"
#include "ploxa/call_manager/input/local_tracks.h"
#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/constraints/media_device_info.h"

namespace ploxa::call_manager::events::input {

namespace {

// The using-declaration inside brings in the helper that formats one field with a given printer,
// so those calls do not recurse into this function.
std::string debug_string(const api_settings::PloxaMicrophoneInputSettingsUpdate& settings) {
  using api_settings::helpers::debug_string;
  return "PloxaMicrophoneInputSettingsUpdate { device_id: " +
         debug_string(settings.device_id,
                      [](const std::string& id) { return common_utils::errors::debug_quote(id); }) +
         ", custom_constraints: " +
         debug_string(
             settings.custom_constraints,
             [](const webrtc::MediaTrackConstraints& c) { return webrtc::debug_string(c); }) +
         " }";
}

// The device settings' id, none for a custom track.
template <class S>
const std::string* device_id(const api_settings::BuiltinInputSettings<S>& settings) {
  const auto* device = std::get_if<S>(&settings.value);
  return device ? &device->device_id : nullptr;
}

const MediaDeviceInfo* find_device(const std::vector<MediaDeviceInfo>& devices,
                                   const std::string& id) {
  for (const auto& device : devices) {
    if (device.device_id_ == id) return &device;
  }
  return nullptr;
}

template <class S>
void maybe_log_change(std::string_view what, const std::vector<MediaDeviceInfo>& devices,
                      const api_settings::MediaInputSettings<S>& previous,
                      const api_settings::MediaInputSettings<S>& next) {
  const auto* previous_id = device_id(previous.settings);
  const auto* next_id = device_id(next.settings);
  // A custom track on either side has no device id, so a switch to or from one is not logged.
  if (!previous_id || !next_id) return;
  const auto* before = find_device(devices, *previous_id);
  const auto* after = find_device(devices, *next_id);
  auto label = [](const MediaDeviceInfo* device) { return device->label_; };
  // Labels are compared, not ids: going from a listed "Cam A" to "Cam B" logs "Cam B", while two
  // ids with the same label log nothing. The null tests come first because label dereferences its
  // argument.
  if (after && (!before || label(before) != label(after))) {
    PLOXA_DEBUG(kLogTarget, "{} Device Updated: {}", what,
                common_utils::errors::debug_quote(label(after)));
  } else if (before && !after) {
    // Reached when the old device is listed and the new one is not; with neither listed, nothing
    // is written.
    PLOXA_DEBUG(kLogTarget, "{} Device Updated: None ({})", what,
                common_utils::errors::debug_quote(*next_id));
  }
}

}  // namespace

void apply_audio_device(HostMedia& host,
                        const api_settings::PloxaInputSettingsUpdate& user_settings) {
  // Each step can come up empty: no microphone change, no settings in it, or settings of another
  // kind. The host then keeps its device.
  const auto* microphone = user_settings.microphone.get();
  const auto* builtin = microphone ? microphone->settings.get() : nullptr;
  const auto* settings =
      builtin ? std::get_if<api_settings::PloxaMicrophoneInputSettingsUpdate>(&builtin->value)
              : nullptr;
  if (!settings) return;
  PLOXA_INFO(kLogTarget, "User microphone_input_settings {}", debug_string(*settings));
  // An untouched id leaves the host alone and a reset passes nullopt; what remains is a set value,
  // which the last branch dereferences.
  if (settings->device_id.is_default()) {
    PLOXA_INFO(kLogTarget, "User has NOT changed the microphone default settings.");
  } else if (settings->device_id.is_reset()) {
    PLOXA_INFO(kLogTarget, "Restoring the audio device to default.");
    host.set_audio_device(std::nullopt);
  } else {
    host.set_audio_device(*settings->device_id.get());
  }
}

void maybe_log_camera_change(const std::vector<MediaDeviceInfo>& devices,
                             const api_settings::MediaCameraInputSettings& previous,
                             const api_settings::MediaCameraInputSettings& next) {
  maybe_log_change("Camera", devices, previous, next);
}

void maybe_log_microphone_change(const std::vector<MediaDeviceInfo>& devices,
                                 const api_settings::MediaMicrophoneInputSettings& previous,
                                 const api_settings::MediaMicrophoneInputSettings& next) {
  maybe_log_change("Microphone", devices, previous, next);
}

}  // namespace ploxa::call_manager::events::input
