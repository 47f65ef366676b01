/*
 * Converts recording types to and from text, keeping the wire names apart from the names used for
 * debugging.
 */
#include "ploxa/core_types/recording.h"

#include <array>

namespace ploxa::core_types {
namespace {
constexpr std::array<std::string_view, 5> kNames{"Cloud", "CloudAudioOnly", "RawTracks", "Local",
                                                 "Off"};
}  // namespace

std::string_view recording_type_str(PloxaRecordingType type) {
  return wire_json::variant_name(type);
}

std::string_view recording_type_debug_name(PloxaRecordingType type) {
  return kNames[static_cast<std::size_t>(type)];
}

// Compares wire names, not the debug names; `kNames` only supplies the number of types to try. The
// match is exact, and text that fits none gives Off, so a caller cannot tell an unknown name from
// a real Off.
PloxaRecordingType recording_type_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto type = static_cast<PloxaRecordingType>(i);
    if (recording_type_str(type) == text) return type;
  }
  return PloxaRecordingType::Off;
}

nlohmann::json as_user_facing(PloxaRecordingType type) {
  return recording_type_str(type);
}

}  // namespace ploxa::core_types
