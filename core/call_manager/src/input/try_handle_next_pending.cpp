/*
 * Nudges the queue of pending input updates to start its next entry, which then runs through its
 * own event.
 */
#include "ploxa/call_manager/input/try_handle_next_pending.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventTryHandleNextPendingInputUpdate::on_handle(
    CallManagerEventTryHandleNextPendingInputUpdate, CallManagerState& state) {
  state.inputs.pending_updates.try_start_next(state.event_helper);
  return {};
}

}  // namespace ploxa::call_manager::events
