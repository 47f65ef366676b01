/*
 * Answers a query for the subscription profiles with the settings currently held in the state,
 * without changing them.
 */
#include "ploxa/call_manager/subscription/subscription_profiles.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

api_settings::SubscriptionProfileSettings CallManagerEventGetterSubscriptionProfiles::on_handle(
    CallManagerEventGetterSubscriptionProfiles, CallManagerState& state) {
  return state.subscriptions.settings.profiles;
}

}  // namespace ploxa::call_manager::events
