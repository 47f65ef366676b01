// What the custom-track events share: registering a track and queuing the input update that
// adds or removes its input entry.
#pragma once

#include "ploxa/call_manager/input/local_tracks.h"

namespace ploxa::call_manager::events::input {

enum class CustomKind : std::uint8_t { Audio, Video };

void custom_track_create_or_update(CallManagerState& state, CustomKind kind,
                                   CustomTrackCreateOrUpdate action, std::string name,
                                   webrtc::MediaStreamTrack track, bool ignore_audio_level,
                                   CallManagerEventResponder<InputsOutcome> responder);
void custom_track_remove(CallManagerState& state, CustomKind kind, std::string name,
                         CallManagerEventResponder<InputsOutcome> responder);

}  // namespace ploxa::call_manager::events::input
