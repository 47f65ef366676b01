// Stores the call state and emits "call-state-updated".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Carries the new state and, when the poster has one, a call configuration. With Unit as output,
// the poster learns that the change was handled but gets neither the state nor the configuration
// back.
struct CallManagerEventSetCallState {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetCallState";

  core_types::CallState new_state;
  std::optional<core_types::call_config::PloxaCallConfig> call_configuration_for_event;

  static Output on_handle(CallManagerEventSetCallState event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(new_state, call_configuration_for_event)
};

}  // namespace ploxa::call_manager::events
