// Answers the publishing settings.
#pragma once

#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// A read that on_handle answers directly through its return value, without a responder; the
// settings are returned by value, not as a reference into the call state.
struct CallManagerEventGetterPublishingSettings {
  using Output = api_settings::PloxaPublishingSettings;
  static constexpr std::string_view kName = "CallManagerEventGetterPublishingSettings";

  static Output on_handle(CallManagerEventGetterPublishingSettings event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
