// Merges the profiles, emits "subscription-profiles-updated" and updates the track subscriptions.
#pragma once

#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/subscription.h"

namespace ploxa::call_manager::events {

// The answer is returned before the tracks have caught up: consumer changes run through later
// events, so success means the profiles were accepted, not that media already follows them.
struct CallManagerEventUpdateSubscriptionProfiles {
  using Output = Outcome<api_settings::SubscriptionProfileSettings, state::SubscriptionError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateSubscriptionProfiles";

  // A change merged into the held profiles, not a replacement for them.
  api_settings::SubscriptionProfileSettings profiles;

  static Output on_handle(CallManagerEventUpdateSubscriptionProfiles event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(profiles)
};

}  // namespace ploxa::call_manager::events
