// Reads the answer of "sip-call-transfer" and answers the transfer it continues ("unable to
// transfer SIP call" on refusal).
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventHandleSipCallTransferResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleSipCallTransferResponse";

  SfuResponse response;
  CallManagerEventResponder<Outcome<Unit, common_utils::errors::SipError>> original_responder =
      CallManagerEventResponder<Outcome<Unit, common_utils::errors::SipError>>::ignore();

  static Output on_handle(CallManagerEventHandleSipCallTransferResponse event,
                          CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName, {{"response", debug_text(response)},
                                     {"original_responder", original_responder.debug_string()}});
  }
};

}  // namespace ploxa::call_manager::events
