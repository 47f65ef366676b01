/*
 * Changes subscription settings by profile and by participant in one request. Both inputs are
 * validated, combined into one change set and applied to the present remote participants'
 * settings. The result is stored, announced to the host, used to update the track subscriptions,
 * and returned as a view.
 */
#include "ploxa/call_manager/subscription/update_subscriptions.h"

#include "ploxa/api_settings/subscription/changeset.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/common_utils/log/log.h"
#include "remote_participant_settings.h"

namespace ploxa::call_manager::events {

CallManagerEventUpdateSubscriptions::Output CallManagerEventUpdateSubscriptions::on_handle(
    CallManagerEventUpdateSubscriptions event, CallManagerState& state) {
  auto& store = state.subscriptions.settings;
  // Both validations run before anything is stored, so a refused request leaves the settings
  // untouched. If both inputs are bad, the error for the participant settings is the one returned.
  if (auto valid = event.participant_settings_by_id.validate(store.profiles); !valid) {
    return state::SubscriptionError::settings(valid.error());
  }
  if (auto valid = event.participant_settings_by_profile.validate(store.profiles); !valid) {
    return state::SubscriptionError::settings(valid.error());
  }
  // Gives each present remote participant an entry, so the changes can also apply to those who had
  // none stored.
  auto all = subscription::common::remote_participant_settings(state);
  auto current = all.merge_with(store.participants);
  api_settings::ChangeSet changes(event.participant_settings_by_profile);
  PLOXA_DEBUG(kLogTarget, "Subscription changes from profiles: {}", changes.debug_string());
  api_settings::ChangeSet by_participant(event.participant_settings_by_id);
  // Profile changes go in first and participant changes after them; swapping the two would change
  // the order in which they are applied.
  changes.append(by_participant);
  PLOXA_DEBUG(kLogTarget, "Subscription changes from profiles and participants: {}",
              changes.debug_string());
  auto updated = current.apply_changeset(std::move(changes), store.profiles);
  updated.keep_only_changes();
  store.participants = std::move(updated);

  // Built after the store is updated, so the host and the caller both see the new settings.
  auto view = api_settings::view_of(store);
  host_events::subscriptions_updated(state.event_emitter, view);
  subscription::common::update_track_subscriptions(
      state, subscription::common::SubscriptionUpdateReason::SubscriptionStateChanged);
  return view;
}

}  // namespace ploxa::call_manager::events
