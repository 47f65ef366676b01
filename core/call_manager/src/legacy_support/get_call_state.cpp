/*
 * Gives the caller a copy of the current call state, so later changes to the call don't show in
 * it.
 */
#include "ploxa/call_manager/legacy_support/get_call_state.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

core_types::CallState CallManagerEventGetCallState::on_handle(CallManagerEventGetCallState,
                                                              CallManagerState& state) {
  return state.call_state;
}

}  // namespace ploxa::call_manager::events
