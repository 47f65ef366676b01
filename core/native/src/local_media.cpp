// The call manager's way to the local camera and microphone: the input settings' devices
// asked of the host's user-media callback, with the missing-device fallback.
#include "local_media.h"

#include <variant>

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/events/input/local_tracks.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/devices.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/webrtc/media_track_constraints.h"

namespace ploxa::native {

namespace errors = common_utils::errors;

namespace {

// The device settings of an enabled input that is not a custom track.
template <class S>
const S* device_settings(const api_settings::MediaInputSettings<S>& input) {
  if (!input.is_enabled) return nullptr;
  return std::get_if<S>(&input.settings.value);
}

errors::Result<webrtc::MediaStream, errors::InputsError> open_local_media(
    const api_settings::PloxaInputSettings& settings) {
  webrtc::MediaStreamConstraints constraints;
  if (const auto* camera = device_settings(settings.camera)) {
    constraints.video = api_settings::to_constraints(*camera);
  }
  if (const auto* microphone = device_settings(settings.microphone)) {
    constraints.audio = api_settings::to_constraints(*microphone);
  }
  PLOXA_INFO(kLogTarget, "Calculated constraints: MediaStreamConstraints {}",
             webrtc::to_text(constraints));
  auto stream = lenient_get_user_media(constraints);
  if (!stream) {
    return errors::fail(
        errors::InputsError(errors::InputsError::Stream{errors::StreamError(errors::LocalStream{
            errors::BoxedError(MediaStreamErrorValue{std::move(stream).error()})})}));
  }
  return std::move(stream).value();
}

}  // namespace

void install_local_media() {
  call_manager::events::input::install_user_media_opener(&open_local_media);
}

void remove_local_media() {
  call_manager::events::input::install_user_media_opener({});
}

}  // namespace ploxa::native
