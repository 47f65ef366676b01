// Emits "dialin-ready".
#pragma once

#include "ploxa/call_manager/event_types.h"
#include "ploxa/common_utils/log/redact.h"

namespace ploxa::call_manager::events {

// Hands the SIP endpoint of a dial-in to `on_handle` along with the call state. The log text
// passes the endpoint through `redact_secret` instead of printing it as it stands.
struct CallManagerEventSfuDialinReady {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuDialinReady";

  std::string sip_endpoint;

  static Output on_handle(CallManagerEventSfuDialinReady event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName,
                             {{"sip_endpoint", common_utils::log::redact_secret(sip_endpoint)}});
  }
};

}  // namespace ploxa::call_manager::events
