/*
 * Renders device records as JSON through their wire-JSON field table, builds the log string from
 * that same form, and names device kinds for debug output.
 */
#include "ploxa/constraints/media_device_info.h"

namespace ploxa::webrtc {

std::string_view debug_name(MediaDeviceKind kind) {
  switch (kind) {
    case MediaDeviceKind::AudioInput:
      return "Audioinput";
    case MediaDeviceKind::AudioOutput:
      return "Audiooutput";
    case MediaDeviceKind::VideoInput:
      return "Videoinput";
  }
  // Reached only by a value outside the three enumerators.
  return "Audioinput";
}

nlohmann::json as_user_facing(const MediaDeviceInfo& device) {
  return wire_json::to_value(device);
}

std::string debug_string(const MediaDeviceInfo& device) {
  return as_user_facing(device).dump();
}

}  // namespace ploxa::webrtc
