// Passes the host's ICE override (or its removal) to the media session manager.
#pragma once

#include "ploxa/api_settings/connection/ice_override.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSetIceConfig {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetIceConfig";

  std::optional<api_settings::UserOverrideIceConfig> ice_config;

  static Output on_handle(CallManagerEventSetIceConfig event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(redacted(ice_config))
};

}  // namespace ploxa::call_manager::events
