// Answers the current input settings.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

// Carries no fields and needs no responder: on_handle returns the settings by value, so the answer
// is ready as soon as the handler ends.
struct CallManagerEventGetterInputs {
  using Output = api_settings::PloxaInputSettings;
  static constexpr std::string_view kName = "CallManagerEventGetterInputs";

  static Output on_handle(CallManagerEventGetterInputs event, CallManagerState& state);
  std::string debug_string() const { return std::string(kName); }
};

}  // namespace ploxa::call_manager::events
