// Checks the local participant may administer participants, then sends "send-dtmf".
#pragma once

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Answers through a responder because the request outlasts the handler: a refused right ends it
// early, otherwise CallManagerEventHandleDialoutSendDtmfResponse holds the responder until the SFU
// has replied.
struct CallManagerEventDialoutSendDtmf {
  using Output = Outcome<Unit, common_utils::errors::DialoutError>;
  static constexpr std::string_view kName = "CallManagerEventDialoutSendDtmf";

  api_settings::PloxaDialoutSendDtmfProperties properties;

  static void on_handle(CallManagerEventDialoutSendDtmf event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(properties)
};

}  // namespace ploxa::call_manager::events
