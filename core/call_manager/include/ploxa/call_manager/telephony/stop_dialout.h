// Checks the admin right, then sends "stop-dialout".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Takes a responder, so the answer may come after the handler has returned.
struct CallManagerEventStopDialout {
  using Output = Outcome<Unit, common_utils::errors::DialoutError>;
  static constexpr std::string_view kName = "CallManagerEventStopDialout";

  // Selects the dial-out to stop, by the id with which CallManagerEventStartDialout was answered.
  core_types::PeerId session_id;

  static void on_handle(CallManagerEventStopDialout event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(session_id)
};

}  // namespace ploxa::call_manager::events
