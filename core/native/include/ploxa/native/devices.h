// Devices and user media for the host, through the platform callbacks of the context.
//
// `lenient_get_user_media` asks for the constraints as given, then without video, then
// without audio, moving on only while the platform answers "NotFoundError", so a missing
// camera still gives an audio stream. `available_devices` optionally asks for permission
// (a user-media request whose stream is released at once), then lists the devices. A host
// that left the user-media or enumeration callback empty gets an error for the operation
// needing it. Runs on the runtime's workers; the callbacks run there too.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/constraints/media_track_constraints.h"
#include "ploxa/native/available_devices.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::native {

// A `MediaStreamError` as an error value (name, message and constraint in its diagnostic).
struct MediaStreamErrorValue {
  webrtc::MediaStreamError error;
  std::string text() const { return error.message; }
  std::string diagnostic() const;
};

using MediaStreamResult =
    common_utils::errors::Result<webrtc::MediaStream, webrtc::MediaStreamError>;
using DeviceListResult =
    common_utils::errors::Result<std::vector<MediaDeviceInfo>, common_utils::errors::DeviceError>;

// One user-media request through the host's callback.
MediaStreamResult user_media(const webrtc::MediaStreamConstraints& constraints);
// Tries each set in turn while the answer is "NotFoundError"; the last error stands.
MediaStreamResult try_get_user_media(std::deque<webrtc::MediaStreamConstraints> constraints,
                                     std::optional<webrtc::MediaStreamError> previous_error);
MediaStreamResult lenient_get_user_media(const webrtc::MediaStreamConstraints& constraints);

// The platform's devices, in the order the host reports them.
DeviceListResult enumerated_devices();

common_utils::errors::Result<AvailableDevices, common_utils::errors::DeviceError> available_devices(
    const std::optional<DeviceOptions>& options);

}  // namespace ploxa::native
