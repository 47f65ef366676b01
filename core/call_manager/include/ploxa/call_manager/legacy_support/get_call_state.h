// Answers a copy of the call state.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventGetCallState {
  using Output = core_types::CallState;
  static constexpr std::string_view kName = "CallManagerEventGetCallState";

  static Output on_handle(CallManagerEventGetCallState event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
