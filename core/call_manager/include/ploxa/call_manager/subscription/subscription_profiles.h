// Answers the subscription profiles.
#pragma once

#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Returns the profiles straight from the handler, so the reply is ready when it ends; Output is
// not an Outcome, so the caller has no error case to handle.
struct CallManagerEventGetterSubscriptionProfiles {
  using Output = api_settings::SubscriptionProfileSettings;
  static constexpr std::string_view kName = "CallManagerEventGetterSubscriptionProfiles";

  static Output on_handle(CallManagerEventGetterSubscriptionProfiles event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
