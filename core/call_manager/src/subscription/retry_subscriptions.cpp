/*
 * Runs the sync of invalidated track subscriptions on demand, the same sync that follows a
 * successful consume.
 */
#include "ploxa/call_manager/subscription/retry_subscriptions.h"

#include "ploxa/call_manager/subscription/common.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventRetrySubscriptions::on_handle(CallManagerEventRetrySubscriptions,
                                                   CallManagerState& state) {
  subscription::common::sync_invalidated_track_subscriptions(state);
  return {};
}

}  // namespace ploxa::call_manager::events
