// Checks the admin right and sends "sip-call-transfer" (refer or transfer).
#pragma once

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// A missing right can be answered at once, but the SFU's verdict comes later, so the responder
// passes on to CallManagerEventHandleSipCallTransferResponse.
struct CallManagerEventSipCallTransfer {
  using Output = Outcome<Unit, common_utils::errors::SipError>;
  static constexpr std::string_view kName = "CallManagerEventSipCallTransfer";

  api_settings::PloxaSipCallTransferProperties properties;
  // Picks between the two forms of the one request; left at false, it is a transfer.
  bool use_sip_refer = false;

  static void on_handle(CallManagerEventSipCallTransfer event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(properties, use_sip_refer)
};

}  // namespace ploxa::call_manager::events
