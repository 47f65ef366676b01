// Hands adaptive-layer send settings to the media session manager.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/soup/messages/top_level.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSoupSendSettings {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupSendSettings";

  AdaptiveLayerSendSettings send_settings;

  static Output on_handle(CallManagerEventSfuSoupSendSettings event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(send_settings)
};

}  // namespace ploxa::call_manager::events
