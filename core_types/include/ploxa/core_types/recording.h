// The room's recording mode, `PloxaRecordingType`; the same five texts on the wire and
// towards the host. An unknown wire text reads as `Off` (see room_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/record.h"

namespace ploxa::core_types {

enum class PloxaRecordingType : std::uint8_t { Cloud, CloudAudioOnly, RawTracks, Local, Off };
constexpr auto wire_enum(wire_json::Tag<PloxaRecordingType>) {
  using E = PloxaRecordingType;
  return wire_json::enumeration<E>(
      "PloxaRecordingType", wire_json::EnumOptions<E>{.unit_variant = true, .fallback = E::Off},
      std::pair{E::Cloud, "cloud"}, std::pair{E::CloudAudioOnly, "cloud-audio-only"},
      std::pair{E::RawTracks, "raw-tracks"}, std::pair{E::Local, "local"},
      std::pair{E::Off, "off"});
}

// "cloud", "cloud-audio-only", "raw-tracks", "local", "off".
std::string_view recording_type_str(PloxaRecordingType type);
std::string_view recording_type_debug_name(PloxaRecordingType type);
// Any text that is not one of the five reads as Off.
PloxaRecordingType recording_type_from_str(std::string_view text);
// The host form: the same five texts.
nlohmann::json as_user_facing(PloxaRecordingType type);

}  // namespace ploxa::core_types
