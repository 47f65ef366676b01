// Asks the media session manager for the local audio level.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetLocalAudioLevel {
  using Output = Outcome<double, MediasoupManagerError>;
  static constexpr std::string_view kName = "CallManagerEventGetLocalAudioLevel";

  static void on_handle(CallManagerEventGetLocalAudioLevel event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
