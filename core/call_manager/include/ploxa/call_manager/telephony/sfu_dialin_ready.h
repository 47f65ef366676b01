// Emits "dialin-ready".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Has no session id, unlike the other dial-in events, because it concerns the endpoint and not one
// call; debug output redacts that endpoint.
struct CallManagerEventSfuDialinReady {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialinReady";

  std::string sip_endpoint;

  static Output on_handle(CallManagerEventSfuDialinReady event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(redacted(sip_endpoint))
};

}  // namespace ploxa::call_manager::events
