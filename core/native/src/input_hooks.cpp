/*
 * Hands the input updates three device callbacks that look up the execution context afresh on each
 * call instead of capturing it. The two queries turn a missing context into a DeviceError and
 * otherwise pass on what the context's WebRTC side or the device enumeration answers. Removal
 * swaps in an empty set.
 */
#include "input_hooks.h"

#include "ploxa/call_manager/events/input/local_tracks.h"
#include "ploxa/native/devices.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::native {

namespace errors = common_utils::errors;
namespace input = call_manager::events::input;

namespace {

errors::DeviceError no_context() {
  return errors::DeviceError(errors::DeviceError::Stream{errors::StreamError(
      errors::LocalStream{errors::BoxedError::message(std::string(kNotInitialized))})});
}

}  // namespace

void install_input_hooks() {
  input::install_input_devices({
      .audio_device = []() -> errors::Result<std::string, errors::DeviceError> {
        auto* context = execution_context();
        if (context == nullptr) return no_context();
        return context->webrtc().audio_device();
      },
      .set_audio_device =
          [](const std::optional<std::string>& device_id) {
            // This hook has no result to carry an error, so without a context the choice is
            // dropped.
            if (auto* context = execution_context()) context->webrtc().set_audio_device(device_id);
          },
      .enumerated_devices =
          []() -> errors::Result<std::vector<call_manager::MediaDeviceInfo>, errors::DeviceError> {
        if (execution_context() == nullptr) return no_context();
        auto devices = enumerated_devices();
        if (!devices) return std::move(devices).error();
        std::vector<call_manager::MediaDeviceInfo> out;
        // An empty device list is a success with an empty vector, not an error.
        for (const auto& device : devices.value()) out.push_back({wire_json::to_value(device)});
        return out;
      },
  });
}

void remove_input_hooks() {
  input::install_input_devices({});
}

}  // namespace ploxa::native
