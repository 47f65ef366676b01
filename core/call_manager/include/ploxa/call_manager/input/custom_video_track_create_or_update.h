// Registers or replaces a custom video track and queues an input update.
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Works as the audio counterpart does, but without an audio-level flag. The outcome goes through
// the responder rather than a return value, since the queued update finishes after on_handle has
// returned.
struct CallManagerEventCustomVideoTrackCreateOrUpdate {
  using Output = Outcome<api_settings::PloxaInputSettings, common_utils::errors::InputsError>;
  static constexpr std::string_view kName = "CallManagerEventCustomVideoTrackCreateOrUpdate";

  // A poster that replaces a track must set this; left alone, the event asks for a creation.
  CustomTrackCreateOrUpdate action = CustomTrackCreateOrUpdate::Create;
  std::string name;
  webrtc::MediaStreamTrack track;

  static void on_handle(CallManagerEventCustomVideoTrackCreateOrUpdate event,
                        CallManagerState& state, CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(action, name, track)
};

}  // namespace ploxa::call_manager::events
