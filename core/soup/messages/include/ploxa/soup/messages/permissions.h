// `PloxaDevicePermissions`: which device permissions to ask for before listing devices (the
// "requestPermissions" member of the available-devices call's options). "camera" and
// "microphone" are optional flags; any other member fails ("unknown field"). Plain values.
#pragma once

#include <optional>

#include "ploxa/soup/messages/debug.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::messages::permissions {

struct PloxaDevicePermissions {
  std::optional<bool> camera;
  std::optional<bool> microphone;
};
constexpr auto wire_record(wire_json::Tag<PloxaDevicePermissions>) {
  using namespace wire_json;
  using T = PloxaDevicePermissions;
  return record<T>("PloxaDevicePermissions", RecordOptions{.deny_unknown_fields = true},
                   field<&T::camera>("camera"), field<&T::microphone>("microphone"));
}

using messages::debug_string;

}  // namespace ploxa::soup::messages::permissions
