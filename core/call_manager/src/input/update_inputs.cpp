/*
 * Accepts an inputs update and puts it in the queue instead of applying it. The default
 * dependencies are read from the state at this moment, and the responder goes along to be answered
 * when the update is done.
 */
#include "ploxa/call_manager/input/update_inputs.h"

#include "ploxa/call_manager/input/local_tracks.h"

namespace ploxa::call_manager::events {

void CallManagerEventUpdateInputs::on_handle(CallManagerEventUpdateInputs event,
                                             CallManagerState& state,
                                             CallManagerEventResponder<Output> responder) {
  input::queue_inputs_update(state, std::move(event.input_settings_update),
                             input::current_input_settings_default_dependencies(state),
                             event.force_republish, event.is_remote_driven_update,
                             std::move(responder));
}

}  // namespace ploxa::call_manager::events
