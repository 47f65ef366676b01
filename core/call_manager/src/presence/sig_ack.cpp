#include "ploxa/call_manager/presence/sig_ack.h"

#include <unordered_set>
#include <vector>

#include "ploxa/call_manager/actor/signal.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/presence/presence_common.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

namespace {

using core_types::PeerId;

// Whether the list holds everyone its count says is present; the local participant counts as
// listed, whether the server lists it or not.
bool lists_whole_room(const ServerAck& ack, const std::unordered_set<PeerId>& listed,
                      const PeerId& local_id) {
  const std::uint64_t covered = listed.size() + (listed.contains(local_id) ? 0 : 1);
  return covered >= ack.active_count.value_or(ack.full_participants_count);
}

// Removes, with the "participant-left" a server's push would have given, every remote
// participant the answer to a join does not list: it left while this client could not hear.
void drop_unlisted(CallManagerState& state, const ServerAck& ack) {
  std::unordered_set<PeerId> listed;
  listed.reserve(ack.presences.size());
  for (const auto& presence : ack.presences) listed.insert(presence.id);
  const auto& local_id = state.local_peer_id();
  if (!lists_whole_room(ack, listed, local_id)) {
    PLOXA_DEBUG(kLogTarget, "Acknowledgement lists {} of {} participants: roster kept",
                listed.size(), ack.active_count.value_or(ack.full_participants_count));
    return;
  }
  std::vector<PeerId> gone;
  for (const auto& [id, unused] : state.participants.participants) {
    if (id != local_id && !listed.contains(id)) gone.push_back(id);
  }
  for (const auto& id : gone) {
    participants::common::participant_disconnected(
        state, id, core_types::participant::ParticipantLeftReason::LeftCall);
  }
}

}  // namespace

Unit CallManagerEventSfuSigAck::on_handle(CallManagerEventSfuSigAck event,
                                          CallManagerState& state) {
  // No participant event may follow a leave: the leave has renewed the local id, so the
  // server's copy of the old one would come back as a stranger.
  using Kind = core_types::CallState::Kind;
  const auto kind = state.call_state.kind;
  if (event.posted_in.stale() || kind == Kind::Leaving || kind == Kind::Left) return {};
  if (event.data.permissions) {
    from_sfu::common::update_local_participant_permissions(state, *event.data.permissions);
  }
  state.presence.local.mtg_session = event.data.mtg_session;
  from_sfu::common::store_participant_counts(
      state, {event.data.active_count.value_or(0), event.data.passive_count.value_or(0)});
  if (event.answers_join) drop_unlisted(state, event.data);
  for (auto& presence : event.data.presences) {
    const auto id = presence.id;
    from_sfu::common::update_presence(state, id, std::move(presence));
  }
  return {};
}

}  // namespace ploxa::call_manager::events
