// Sends the SFU request "join-as-new-peer"; answered when the SFU answers.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventJoinAsNewPeer {
  using Output = Outcome<Unit, common_utils::errors::ConnectionError>;
  static constexpr std::string_view kName = "CallManagerEventJoinAsNewPeer";

  static void on_handle(CallManagerEventJoinAsNewPeer event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
