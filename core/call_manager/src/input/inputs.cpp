/*
 * Answers a request for the current input settings with the resolved form of the settings store,
 * changing nothing.
 */
#include "ploxa/call_manager/input/inputs.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

api_settings::PloxaInputSettings CallManagerEventGetterInputs::on_handle(
    CallManagerEventGetterInputs, CallManagerState& state) {
  return state.inputs.settings.resolved();
}

}  // namespace ploxa::call_manager::events
