// Validates and applies per-participant subscription changes, emits "subscriptions-updated" and
// updates the track subscriptions.
#pragma once

#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/subscription.h"

namespace ploxa::call_manager::events {

// Returns the resulting view or a SubscriptionError at once, while the consumers follow through
// later events; a success therefore says nothing yet about which tracks are received.
struct CallManagerEventUpdateSubscriptions {
  using Output = Outcome<api_settings::SubscriptionSettingsByIdView, state::SubscriptionError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateSubscriptions";

  api_settings::SubscriptionSettingsById participant_settings_by_id;
  // Changes addressed by profile instead of participant id; both sets travel in one event and
  // share one answer.
  api_settings::SubscriptionSettingsByProfile participant_settings_by_profile;

  static Output on_handle(CallManagerEventUpdateSubscriptions event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(participant_settings_by_id, participant_settings_by_profile)
};

}  // namespace ploxa::call_manager::events
