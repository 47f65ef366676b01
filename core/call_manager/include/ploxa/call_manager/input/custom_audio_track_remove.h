// Removes a custom audio track and queues an input update.
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// The track is identified by its name alone. The handler returns nothing and takes a responder
// instead, because the queued update may have to wait behind one in flight before there is an
// outcome to answer with.
struct CallManagerEventCustomAudioTrackRemove {
  using Output = Outcome<api_settings::PloxaInputSettings, common_utils::errors::InputsError>;
  static constexpr std::string_view kName = "CallManagerEventCustomAudioTrackRemove";

  std::string name;

  static void on_handle(CallManagerEventCustomAudioTrackRemove event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(name)
};

}  // namespace ploxa::call_manager::events
