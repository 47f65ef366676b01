/*
 * Merges per-peer track lists into the published tracks and then updates the subscriptions once
 * for the whole batch.
 */
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events::subscription::common {

void update_subscriptions_from_partial_tracks(CallManagerState& state, PartialTracks tracks) {
  auto& published = state.subscriptions.partial_tracks;
  for (auto& [peer, tags] : tracks.tracks) {
    // An empty list means the peer publishes nothing any more, so its entry goes.
    if (tags.empty()) {
      published.erase(peer);
    } else {
      // The new list replaces the old one: a peer known with tags A and B that now arrives with B
      // alone keeps only B.
      published.insert_or_assign(peer, std::unordered_set<MediaTag>(tags.begin(), tags.end()));
    }
  }
  update_track_subscriptions(state, SubscriptionUpdateReason::SoupMsg);
}

}  // namespace ploxa::call_manager::events::subscription::common
