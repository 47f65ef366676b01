// What the remote-participant handlers share: the entry checks and the permissions-update
// signal. Private to them.
#pragma once

#include <map>
#include <optional>

#include "common/commands.h"

namespace ploxa::call_manager::events::participants::control {

using core_types::participant_permissions::ParticipantPermissions;
using core_types::participant_permissions::ParticipantPermissionsUpdate;

// The local permissions once joined; "Not in a call" otherwise. A joined call without them
// counts as having none.
template <class E>
common_utils::errors::Result<ParticipantPermissions, E> joined_permissions(
    const CallManagerState& state) {
  if (state.call_state.kind != core_types::CallState::Kind::Joined) {
    return common_utils::errors::fail(events::common::not_in_a_call<E>());
  }
  ParticipantPermissions permissions;
  if (const auto* known = events::common::local_permissions(state)) permissions = *known;
  return permissions;
}

// "You might not have the necessary permissions" as the handler's error.
template <class E>
E not_allowed() {
  using common_utils::errors::PermissionsError;
  if constexpr (std::is_same_v<E, PermissionsError>) {
    return PermissionsError(PermissionsError::NotAllowed{});
  } else {
    return E(typename E::Permissions{PermissionsError(PermissionsError::NotAllowed{})});
  }
}

// One "sig-update-permissions": session id to update.
void send_permissions_update(
    CallManagerState& state,
    const std::map<core_types::PeerId, ParticipantPermissionsUpdate>& updates, std::string label);

}  // namespace ploxa::call_manager::events::participants::control
