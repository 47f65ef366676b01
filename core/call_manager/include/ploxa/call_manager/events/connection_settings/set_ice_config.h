// Passes a new ICE configuration to the media session manager.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSetIceConfig {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetIceConfig";

  std::optional<core_types::room::IceConfig> ice_config;

  static Output on_handle(CallManagerEventSetIceConfig event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName, {{"ice_config", debug_text(ice_config)}});
  }
};

}  // namespace ploxa::call_manager::events
