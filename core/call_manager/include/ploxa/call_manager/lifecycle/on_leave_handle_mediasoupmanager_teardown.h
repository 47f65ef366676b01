// Recreates the media session manager and answers the leave's teardown part.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Second step of a leave: carries the outcome of the media session manager's teardown, together
// with the responder of the request that began the leave, back into a handler with access to the
// call state.
struct CallManagerEventOnLeaveHandleMediasoupManagerTeardown {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventOnLeaveHandleMediasoupManagerTeardown";

  MediasoupResult result;
  // Starts as an ignore() responder, so the event can be built from a result alone.
  CallManagerEventResponder<Outcome<Unit, common_utils::errors::CallError>> original_responder =
      CallManagerEventResponder<Outcome<Unit, common_utils::errors::CallError>>::ignore();

  static Output on_handle(CallManagerEventOnLeaveHandleMediasoupManagerTeardown event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(result, original_responder)
};

}  // namespace ploxa::call_manager::events
