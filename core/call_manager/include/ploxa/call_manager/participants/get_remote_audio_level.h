// Asks the media session manager for every remote audio level.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetRemoteAudioLevel {
  using Output = Outcome<std::unordered_map<core_types::PeerId, float>, MediasoupManagerError>;
  static constexpr std::string_view kName = "CallManagerEventGetRemoteAudioLevel";

  static void on_handle(CallManagerEventGetRemoteAudioLevel event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
