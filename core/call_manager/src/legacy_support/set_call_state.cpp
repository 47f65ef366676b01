/*
 * Changes the call state and tells the host about it.
 */
#include "ploxa/call_manager/legacy_support/set_call_state.h"

#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetCallState::on_handle(CallManagerEventSetCallState event,
                                             CallManagerState& state) {
  state.call_state = event.new_state;
  using Kind = core_types::CallState::Kind;
  // Written on every change, so a later state such as Joined sets it back to false. It is updated
  // before the host event, so the flag already matches the state being announced.
  state.call_ending->store(event.new_state.kind == Kind::Leaving ||
                           event.new_state.kind == Kind::Left);
  host_events::call_state_updated(state.event_emitter, event.new_state,
                                  event.call_configuration_for_event);
  return {};
}

}  // namespace ploxa::call_manager::events
