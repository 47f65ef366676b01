#include <vector>

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/subscription/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::participants::common {

namespace {

using common_utils::log::Field;
using common_utils::log::Level;
using core_types::participant::Participant;
using core_types::participant::ParticipantInfo;
using core_types::presence::PresenceData;
using subscription::common::SubscriptionUpdateReason;

// A presence without a join time (the flag form) keeps the time already known, so a
// repeated presence does not read as a change.
ParticipantInfo info_from(const PresenceData& presence, const Participant* stored) {
  ParticipantInfo info = ParticipantInfo::from_presence(presence);
  if (stored && !presence.joined_at.is_time()) info.joined_at = stored->info.joined_at;
  return info;
}

// Gives a participant that comes back the settings the host had for it when it left, unless
// the host has set new ones since; true when they are back.
bool restore_left_settings(SubscriptionState& subscriptions, const core_types::PeerId& id) {
  auto left = subscriptions.left_settings.extract(id);
  if (left.empty()) return false;
  return subscriptions.settings.participants.entries()
      .try_emplace(id, std::move(left.mapped()))
      .second;
}

}  // namespace

void create_or_update_participant_from_presence(CallManagerState& state, PresenceData presence) {
  auto& all = state.participants.participants;
  const auto& local_id = state.local_peer_id();
  std::optional<ParticipantPermissions> local_permissions;
  if (auto local = all.find(local_id); local != all.end() && local->second.info.permissions)
    local_permissions = local->second.info.permissions;

  // The stored participant is read in place: a copy of the whole map for every presence made
  // a flood of arrivals cost the square of the room's size.
  const auto found = all.find(presence.id);
  const Participant* known = found == all.end() ? nullptr : &found->second;
  const bool is_local = presence.id == local_id;
  bool receive_permission_changed = false;
  bool settings_restored = false;
  Participant participant;
  if (known && !is_local) {
    participant = {presence.id, info_from(presence, known),
                   make_participant_media_from_presence(state.subscriptions, presence, false,
                                                        local_permissions)};
    maybe_send_participant_updated_event(state.event_emitter, *known, participant);
  } else if (known) {
    participant = *known;
    participant.info = info_from(presence, known);
    participant.info.is_local = true;
    const auto& old_permissions = known->info.permissions;
    const auto& new_permissions = participant.info.permissions;
    receive_permission_changed = old_permissions && new_permissions &&
                                 !(old_permissions->can_receive == new_permissions->can_receive);
    maybe_send_participant_updated_event(state.event_emitter, *known, participant);
  } else {
    // Before the media are built: they show the subscriptions these settings make.
    settings_restored = !is_local && restore_left_settings(state.subscriptions, presence.id);
    participant.id = presence.id;
    participant.info = info_from(presence, nullptr);
    participant.info.is_local = is_local;
    participant.media = make_participant_media_from_presence(state.subscriptions, presence,
                                                             is_local, local_permissions);
    PLOXA_LOG_WITH(
        Level::Info, kLogTarget,
        (std::vector<Field>{
            {"PeerId", presence.id.to_string()}, {"SendLog", !is_local}, {"Terse", true}}),
        "Participant joined");
    if (!is_local) host_events::participant_joined(state.event_emitter, participant);
    if (settings_restored) {
      host_events::subscriptions_updated(state.event_emitter,
                                         api_settings::view_of(state.subscriptions.settings));
    }
  }
  const bool joined = !known;

  // The remote participants to rebuild under a new receive permission: those known before
  // this presence, taken before the map changes.
  std::vector<core_types::PeerId> to_rebuild;
  if (receive_permission_changed) {
    to_rebuild.reserve(all.size());
    for (const auto& [peer_id, unused] : all) {
      if (peer_id != local_id) to_rebuild.push_back(peer_id);
    }
  }

  const auto id = presence.id;
  all.insert_or_assign(id, std::move(participant));
  state.participants.presences.insert_or_assign(id, std::move(presence));
  state.presence.max_remote_participants =
      std::max<std::uint64_t>(state.presence.max_remote_participants, all.size() - 1);

  if (joined) subscription::common::update_new_participant_track_subscriptions(state, id);
  if (receive_permission_changed) {
    for (const auto& peer_id : to_rebuild) {
      auto stored = state.participants.presences.find(peer_id);
      if (stored == state.participants.presences.end()) continue;
      create_or_update_participant_from_presence(state, stored->second);
    }
    subscription::common::update_track_subscriptions(
        state, SubscriptionUpdateReason::CanReceivePermissionChanged);
  }
}

}  // namespace ploxa::call_manager::events::participants::common
