/*
 * Gives settings enums, video processors and resolved input settings a short text form for
 * debugging. Apart from codecs, whose text comes from codec_str, the debug_name overloads return
 * views of string literals, so those results stay valid for the whole run.
 */
#include "ploxa/api_settings/debug.h"

#include <fmt/format.h>

#include "ploxa/wire_json/error.h"

namespace ploxa::api_settings {

std::string_view debug_name(FacingMode mode) {
  switch (mode) {
    case FacingMode::User:
      return "User";
    case FacingMode::Environment:
      return "Environment";
    case FacingMode::Left:
      return "Left";
    case FacingMode::Right:
      return "Right";
  }
  return "User";
}

std::string_view debug_name(VideoQualitySetting value) {
  switch (value) {
    case VideoQualitySetting::Low:
      return "Low";
    case VideoQualitySetting::Medium:
      return "Medium";
    case VideoQualitySetting::High:
      return "High";
  }
  return "High";
}

std::string_view debug_name(CodecName codec) {
  return codec_str(codec);
}

// A value other than Stereo prints as Mono.
std::string_view debug_name(ChannelConfig config) {
  return config == ChannelConfig::Stereo ? "Stereo" : "Mono";
}

std::string debug_string(const VideoProcessor& processor) {
  if (const auto* image = std::get_if<VideoProcessorBackgroundImage>(&processor.value)) {
    return "BackgroundImage { path: " + wire_json::debug_quote(image->path) + " }";
  }
  if (const auto* blur = std::get_if<VideoProcessorBackgroundBlur>(&processor.value)) {
    return fmt::format("BackgroundBlur {{ strength: {} }}", blur->strength);
  }
  // Whatever is neither image nor blur ends here. The text is fixed and shows the same unit member
  // that the JSON reader accepts for "none".
  return "None { dummy_field: () }";
}

// The settings appear as compact JSON in their host-facing form, wrapped as Changed({...}) or
// NoChange({...}).
std::string debug_string(const ResolveResult<PloxaInputSettings>& result) {
  return std::string(result.changed() ? "Changed(" : "NoChange(") +
         as_user_facing(result.settings).dump() + ")";
}

}  // namespace ploxa::api_settings
