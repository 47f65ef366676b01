// Applies the server's acknowledgement: local permissions, participant counts and every presence it
// carries.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSigAck {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSigAck";

  ServerAck data;

  static Output on_handle(CallManagerEventSfuSigAck event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(data)
};

}  // namespace ploxa::call_manager::events
