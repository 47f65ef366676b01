// The adaptive HEVC camera mode, put into the settings before the call manager applies
// them. A camera sending with the encodings "adaptiveHEVC" goes out in H.264, and beside it
// the engine sends a custom video track of its own, "custom-ploxa-video-adaptive-hevc", in
// H.265 at high quality.
//
// `process_input_settings` runs on every inputs update (the track's custom video input is
// always there); `process_publishing_settings` on every publishing update, after the merge:
// it forces the camera's codec and adds, keeps or removes the track's publishing entry.
// Pure functions on plain values; any thread. Callers: the call manager's inputs and
// publishing handlers.
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"

namespace ploxa::api_settings {

// A copy whose custom video inputs hold the adaptive track under its name, with the track
// reference "null"; a host entry of that name is replaced.
PloxaInputSettingsUpdate process_input_settings(const PloxaInputSettingsUpdate& update);

// A copy with the camera's codec forced to H.264 in the adaptive mode, and the adaptive
// track's entry present exactly when the mode is on and the camera's maximum quality is
// neither "low" nor "medium".
PloxaPublishingSettings process_publishing_settings(const PloxaPublishingSettings& settings);

}  // namespace ploxa::api_settings
