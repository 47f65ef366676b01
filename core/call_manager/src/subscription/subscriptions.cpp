/*
 * Returns a view of the subscription settings. Although a getter, it writes to the state.
 */
#include "ploxa/call_manager/subscription/subscriptions.h"

#include "remote_participant_settings.h"

namespace ploxa::call_manager::events {

api_settings::SubscriptionSettingsByIdView CallManagerEventGetterSubscriptions::on_handle(
    CallManagerEventGetterSubscriptions, CallManagerState& state) {
  // Rebuilds the stored entries first: departed participants are dropped, and present ones without
  // an entry get the default.
  state.subscriptions.settings.participants =
      subscription::common::remote_participant_settings(state);
  return api_settings::view_of(state.subscriptions.settings);
}

}  // namespace ploxa::call_manager::events
