// Resets the call state for a later join and tears the media session down; answered with the new
// local id.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventOnLeave {
  using Output = Outcome<RefreshPeerIdResult, common_utils::errors::CallError>;
  static constexpr std::string_view kName = "CallManagerEventOnLeave";

  std::optional<std::string> leave_error;

  static void on_handle(CallManagerEventOnLeave event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(leave_error)
};

}  // namespace ploxa::call_manager::events
