// Diagnostic forms of the settings values for log lines ("High", "Value(Low)",
// "BackgroundBlur { strength: 0.5 }"). Never shown to the host; any thread.
#pragma once

#include <string>
#include <string_view>

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"

namespace ploxa::api_settings {

std::string_view debug_name(FacingMode mode);            // "User", ...
std::string_view debug_name(VideoQualitySetting value);  // "Low", "Medium", "High"
std::string_view debug_name(CodecName codec);            // "VP8", "H264", "H265"
std::string_view debug_name(ChannelConfig config);       // "Mono", "Stereo"
std::string debug_string(const VideoProcessor& processor);
// "NoChange(...)" / "Changed(...)" around the settings' host form.
std::string debug_string(const ResolveResult<PloxaInputSettings>& result);

// "Default", "Reset" or "Value(<name>)" for fields of the enumerations above.
template <class T, class D>
std::string debug_string(const TOrDefault<T, D>& field) {
  return helpers::debug_string(field, [](const T& v) { return std::string(debug_name(v)); });
}

}  // namespace ploxa::api_settings
