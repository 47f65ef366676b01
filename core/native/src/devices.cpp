/*
 * Opens media streams and lists devices through the WebRTC side of the execution context.
 * `available_devices` may first open a stream to obtain the user's permission, with narrower
 * requests as fallbacks, and then turns the device list into its result.
 */
#include "ploxa/native/devices.h"

#include <fmt/format.h>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace errors = common_utils::errors;
using webrtc::MediaStreamConstraints;
using webrtc::MediaStreamError;

namespace {

std::string constraints_debug(const MediaStreamConstraints& constraints) {
  return "MediaStreamConstraints " + webrtc::to_text(constraints);
}

// Wraps the media error layer by layer, as a local stream error inside a device error, and keeps
// the original value for its diagnostic text.
errors::DeviceError device_error_of(MediaStreamError error) {
  return errors::DeviceError(errors::DeviceError::Stream{errors::StreamError(
      errors::LocalStream{errors::BoxedError(MediaStreamErrorValue{std::move(error)})})});
}

}  // namespace

// The doubled braces print as single ones. An error without a constraint ends in `constraint: None
// }`, one with a constraint named width in `constraint: Some("width") }`.
std::string MediaStreamErrorValue::diagnostic() const {
  return fmt::format("MediaStreamError {{ name: \"{}\", message: \"{}\", constraint: {} }}",
                     error.name, error.message,
                     error.constraint ? "Some(\"" + *error.constraint + "\")" : "None");
}

MediaStreamResult user_media(const MediaStreamConstraints& constraints) {
  return with_context_fn(
      [&](ExecutionContext& context) { return context.webrtc().user_media(constraints); });
}

// Tries the constraints from front to back and returns the first stream. Only a NotFoundError
// leads to the next attempt; any other error is returned at once. When the list runs out, the
// latest NotFoundError is the answer, or `previous_error` as passed in if nothing was tried, or an
// internal error if there was neither.
MediaStreamResult try_get_user_media(std::deque<MediaStreamConstraints> constraints,
                                     std::optional<MediaStreamError> previous_error) {
  while (!constraints.empty()) {
    MediaStreamConstraints attempt = std::move(constraints.front());
    constraints.pop_front();
    PLOXA_DEBUG(kLogTarget, "Attempting gUM with constraints: {} (attempts left: {})",
                constraints_debug(attempt), constraints.size());
    auto stream = user_media(attempt);
    if (stream.ok()) return stream;
    if (stream.error().name != "NotFoundError") return stream;
    previous_error = std::move(stream).error();
  }
  if (previous_error) return errors::fail(std::move(*previous_error));
  return errors::fail(MediaStreamError::internal("No constraints to try"));
}

// The order is the full request, then without video, then without audio. On a machine with a
// microphone but no camera, a request for both fails with NotFoundError and the second attempt
// asks for audio alone.
MediaStreamResult lenient_get_user_media(const MediaStreamConstraints& constraints) {
  MediaStreamConstraints without_video = constraints;
  without_video.video.reset();
  MediaStreamConstraints without_audio = constraints;
  without_audio.audio.reset();
  return try_get_user_media({constraints, without_video, without_audio}, std::nullopt);
}

DeviceListResult enumerated_devices() {
  return with_context_fn(
      [](ExecutionContext& context) { return context.webrtc().enumerated_devices(); });
}

errors::Result<AvailableDevices, errors::DeviceError> available_devices(
    const std::optional<DeviceOptions>& options) {
  if (options && options->request_permissions) {
    const auto& permissions = *options->request_permissions;
    MediaStreamConstraints constraints;
    // A permission left unset counts as not asked for.
    if (permissions.camera.value_or(false)) constraints.video.emplace();
    if (permissions.microphone.value_or(false)) constraints.audio.emplace();
    auto stream = lenient_get_user_media(constraints);
    // A refused or failed request ends the call here, before any device is listed.
    if (!stream.ok()) return errors::fail(device_error_of(std::move(stream).error()));
    // Asked only for the user's permission: released at once.
  }
  auto devices = enumerated_devices();
  if (!devices.ok()) return errors::fail(std::move(devices).error());
  return AvailableDevices::from_list(devices.value());
}

}  // namespace ploxa::native
