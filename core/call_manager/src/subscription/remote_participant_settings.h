// The per-participant subscription settings of the present remote participants: each one's
// stored entry, or the default entry; participants who left are not listed.
#pragma once

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events::subscription::common {

inline api_settings::SubscriptionSettingsById remote_participant_settings(
    const CallManagerState& state) {
  api_settings::SubscriptionSettingsById::Map entries;
  const auto& stored = state.subscriptions.settings.participants;
  for (const auto& [id, participant] : state.participants.participants) {
    if (id == state.local_peer_id()) continue;
    const auto* entry = stored.get(id);
    entries.emplace(id, entry ? *entry : api_settings::SubscriptionSettingsEntry{});
  }
  return api_settings::SubscriptionSettingsById(std::move(entries));
}

}  // namespace ploxa::call_manager::events::subscription::common
