// Registers or replaces a custom audio track and queues an input update; answered when that update
// completes.
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventCustomAudioTrackCreateOrUpdate {
  using Output = Outcome<api_settings::PloxaInputSettings, common_utils::errors::InputsError>;
  static constexpr std::string_view kName = "CallManagerEventCustomAudioTrackCreateOrUpdate";

  CustomTrackCreateOrUpdate action = CustomTrackCreateOrUpdate::Create;
  std::string name;
  webrtc::MediaStreamTrack track;
  bool ignore_audio_level = false;

  static void on_handle(CallManagerEventCustomAudioTrackCreateOrUpdate event,
                        CallManagerState& state, CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(action, name, track, ignore_audio_level)
};

}  // namespace ploxa::call_manager::events
