// Reads the answer of "start-dialout" and answers the start it continues with the dial-out session
// id.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventHandleStartDialoutResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleStartDialoutResponse";

  SfuResponse response;
  CallManagerEventResponder<Outcome<core_types::PeerId, common_utils::errors::DialoutError>>
      original_responder = CallManagerEventResponder<
          Outcome<core_types::PeerId, common_utils::errors::DialoutError>>::ignore();

  static Output on_handle(CallManagerEventHandleStartDialoutResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(response, original_responder)
};

}  // namespace ploxa::call_manager::events
