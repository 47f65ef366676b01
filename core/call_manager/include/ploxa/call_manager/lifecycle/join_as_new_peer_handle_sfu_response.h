// Applies the answer of "join-as-new-peer" and answers the join it continues.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Second half of a join: the SFU's answer arrives after the first handler has returned, so this
// event carries it to a handler of its own, where the call state is at hand again.
struct CallManagerEventJoinAsNewPeerHandleSfuResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventJoinAsNewPeerHandleSfuResponse";

  SfuResponse response;
  // The join's own responder, moved along so that its poster hears the result. Left at the
  // default, the answer is ignored.
  CallManagerEventResponder<Outcome<Unit, common_utils::errors::ConnectionError>>
      original_responder =
          CallManagerEventResponder<Outcome<Unit, common_utils::errors::ConnectionError>>::ignore();

  static Output on_handle(CallManagerEventJoinAsNewPeerHandleSfuResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(response, original_responder)
};

}  // namespace ploxa::call_manager::events
