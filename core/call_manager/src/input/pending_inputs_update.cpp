/*
 * Moves a queued inputs update into the event loop when its turn comes, and describes it for logs.
 * The completion is tied to the responder.
 */
#include "ploxa/call_manager/input/common.h"

namespace ploxa::call_manager::events {

void PendingInputsUpdate::post_event(const CallManagerEventHelper& helper,
                                     PendingUpdateCompletion completion) && {
  // The responder must be wrapped before *this is moved into the event, so that the wrapped one
  // travels along. The event's own result is ignored because the outcome is reported through that
  // responder.
  responder = helper.post_on_completion(std::move(responder), std::move(completion));
  helper.post(CallManagerEventResponder<Unit>::ignore(),
              CallManagerEventUpdateInputsInternal{std::move(*this)});
}

std::string PendingInputsUpdate::debug_string() const {
  return record_debug_text("PendingInputsUpdate",
                           {{"force_republish", debug_text(force_republish)},
                            {"is_remote_driven_update", debug_text(is_remote_driven_update)},
                            {"responder", responder.debug_string()}});
}

}  // namespace ploxa::call_manager::events
