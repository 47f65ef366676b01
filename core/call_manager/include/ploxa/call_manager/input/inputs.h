// Answers the current input settings.
#pragma once

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Unlike the events that change the inputs, this one takes no responder: nothing is queued, and
// the returned settings object is the whole answer.
struct CallManagerEventGetterInputs {
  using Output = api_settings::PloxaInputSettings;
  static constexpr std::string_view kName = "CallManagerEventGetterInputs";

  static Output on_handle(CallManagerEventGetterInputs event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
