/*
 * Merges new subscription profiles into the stored ones, tells the host, and updates the track
 * subscriptions to match.
 */
#include "ploxa/call_manager/subscription/update_subscription_profiles.h"

#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/subscription/common.h"

namespace ploxa::call_manager::events {

CallManagerEventUpdateSubscriptionProfiles::Output
CallManagerEventUpdateSubscriptionProfiles::on_handle(
    CallManagerEventUpdateSubscriptionProfiles event, CallManagerState& state) {
  auto& profiles = state.subscriptions.settings.profiles;
  // The adaptive HEVC step is reapplied after each merge. Since profiles is a reference, the
  // stored settings change here, before the host event and the update read them.
  profiles = profiles.merge_with(event.profiles).with_adaptive_hevc();
  host_events::subscription_profiles_updated(state.event_emitter, profiles);
  subscription::common::update_track_subscriptions(
      state, subscription::common::SubscriptionUpdateReason::SubscriptionProfileChanged);
  return profiles;
}

}  // namespace ploxa::call_manager::events
