/*
 * Routes a presence change to the participant code: a left reason disconnects the participant, and
 * presence data creates or updates it. For the local participant in a joined call it also compares
 * the send permission with the last one seen and, if it differs, sends the local tracks again
 * first.
 */
#include "ploxa/call_manager/presence/common.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/participants/common.h"
#include "ploxa/call_manager/publishing/common.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events::presence::common {

namespace {

using SendPermission = std::set<core_types::participant_permissions::CanSendPermissionValue>;

// Missing permissions give nullopt, which differs from a present but empty set, so going from one
// to the other counts as a change.
std::optional<SendPermission> send_permission_of(const core_types::presence::PresenceData& p) {
  if (!p.permissions) return std::nullopt;
  return p.permissions->can_send.values;
}

// Sends the local tracks again after the local send permission changed.
void republish_local_tracks(CallManagerState& state) {
  // A failure here is only logged, and the custom and screen tracks are still sent.
  if (auto sent = publishing::common::send_cam_tracks(state); !sent) {
    PLOXA_ERROR(kLogTarget, "Failed to send tracks after permissions update: {}",
                sent.error().text());
  }
  publishing::common::send_custom_tracks(state);
  // Screen tracks follow the permission like the others.
  publishing::common::send_screen_tracks(state);
}

}  // namespace

void on_presence_updated(CallManagerState& state, const core_types::PeerId& peer_id,
                         PresenceChange change) {
  if (auto* reason = std::get_if<core_types::participant::ParticipantLeftReason>(&change)) {
    participants::common::participant_disconnected(state, peer_id, *reason);
    return;
  }
  auto& presence = std::get<core_types::presence::PresenceData>(change);
  // Read before the presence is moved into the participant update below.
  auto can_send = send_permission_of(presence);
  if (state.call_state.kind == core_types::CallState::Kind::Joined &&
      peer_id == state.local_peer_id() && can_send != state.presence.local_can_send) {
    state.presence.local_can_send = std::move(can_send);
    republish_local_tracks(state);
  }
  participants::common::create_or_update_participant_from_presence(state, std::move(presence));
}

}  // namespace ploxa::call_manager::events::presence::common
