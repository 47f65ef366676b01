/*
 * Drops the subscriptions behind a list of consumer ids that the SFU has closed. Each subscription
 * leaves the store before its consumer is closed, and the removed record supplies the peer and tag
 * for the track update.
 */
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::from_sfu::common {

void close_consumers(CallManagerState& state, const std::vector<std::string>& consumer_ids) {
  for (const auto& id : consumer_ids) {
    auto removed = state.subscriptions.store.remove_subscription_for_consumer(id);
    if (!removed) {
      PLOXA_DEBUG(kLogTarget, "no subscription for consumer: {}", id);
      // Without a record there is no peer or tag to report, so the consumer is closed without a
      // track update.
      state.mediasoup_emitter->close_consumer("close consumer after sfu", id, true);
      continue;
    }
    PLOXA_DEBUG(kLogTarget, "closing consumer by id: {}", id);
    PLOXA_DEBUG(kLogTarget, "closing consumer for track: {} ({})", removed->media_tag.to_string(),
                id);
    PLOXA_DEBUG(kLogTarget, "consumer by id {} closed", id);
    // Closed on the SFU already: only the local side goes, and the track is unpublished.
    subscription::common::close_consumer(state, removed->peer_id, removed->media_tag, id, true);
  }
}

}  // namespace ploxa::call_manager::events::from_sfu::common
