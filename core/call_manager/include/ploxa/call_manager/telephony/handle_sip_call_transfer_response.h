// Reads the answer of "sip-call-transfer" and answers the transfer it continues ("unable to
// transfer SIP call" on refusal).
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventHandleSipCallTransferResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleSipCallTransferResponse";

  SfuResponse response;
  CallManagerEventResponder<Outcome<Unit, common_utils::errors::SipError>> original_responder =
      CallManagerEventResponder<Outcome<Unit, common_utils::errors::SipError>>::ignore();

  static Output on_handle(CallManagerEventHandleSipCallTransferResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(response, original_responder)
};

}  // namespace ploxa::call_manager::events
