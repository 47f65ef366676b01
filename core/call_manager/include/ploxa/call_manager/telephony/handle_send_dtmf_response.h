// Reads the answer of "send-dtmf" and answers the request it continues ("unable to send DTMF" on
// refusal).
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventHandleDialoutSendDtmfResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleDialoutSendDtmfResponse";

  SfuResponse response;
  CallManagerEventResponder<Outcome<Unit, common_utils::errors::DialoutError>> original_responder =
      CallManagerEventResponder<Outcome<Unit, common_utils::errors::DialoutError>>::ignore();

  static Output on_handle(CallManagerEventHandleDialoutSendDtmfResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(response, original_responder)
};

}  // namespace ploxa::call_manager::events
