// `MediaDeviceInfo`: one capture or playout device as the host's enumeration reports it.
// A plain value read from and written to JSON ({"deviceId", "groupId", "kind", "label"});
// any thread. Used by device enumeration and by the settings model's known device ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::webrtc {

enum class MediaDeviceKind : std::uint8_t { AudioInput, AudioOutput, VideoInput };

constexpr auto wire_enum(wire_json::Tag<MediaDeviceKind>) {
  return wire_json::enumeration<MediaDeviceKind>(
      "MediaDeviceKind", std::pair{MediaDeviceKind::AudioInput, "audioinput"},
      std::pair{MediaDeviceKind::AudioOutput, "audiooutput"},
      std::pair{MediaDeviceKind::VideoInput, "videoinput"});
}
// "Audioinput", "Audiooutput", "Videoinput".
std::string_view debug_name(MediaDeviceKind kind);

struct MediaDeviceInfo {
  std::string device_id_;
  std::string group_id_;
  MediaDeviceKind kind = MediaDeviceKind::AudioInput;
  std::string label_;

  std::string device_id() const { return device_id_; }
  std::string label() const { return label_; }
  friend bool operator==(const MediaDeviceInfo&, const MediaDeviceInfo&) = default;
};

constexpr auto wire_record(wire_json::Tag<MediaDeviceInfo>) {
  using namespace wire_json;
  using T = MediaDeviceInfo;
  return record<T>("MediaDeviceInfo", field<&T::device_id_>("deviceId"),
                   field<&T::group_id_>("groupId"), field<&T::kind>("kind"),
                   field<&T::label_>("label"));
}

nlohmann::json as_user_facing(const MediaDeviceInfo& device);
// The JSON form, as logs show a device.
std::string debug_string(const MediaDeviceInfo& device);

}  // namespace ploxa::webrtc
