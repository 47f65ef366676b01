/*
 * Asks the server to change the local participant's own permissions, after checking that the call
 * is joined and the edit is allowed.
 */
#include "ploxa/call_manager/participants/update_permissions.h"

#include "common.h"

namespace ploxa::call_manager::events {

CallManagerEventUpdatePermissions::Output CallManagerEventUpdatePermissions::on_handle(
    CallManagerEventUpdatePermissions event, CallManagerState& state) {
  using common_utils::errors::fail;
  using common_utils::errors::PermissionsError;
  namespace control = participants::control;
  auto local = control::joined_permissions<PermissionsError>(state);
  if (!local) return fail(local.error());
  const bool owner = state.presence.local.owner;
  // The local participant is both editor and target here, so its permissions and owner flag fill
  // both roles, and true marks the edit as one of itself.
  if (!local->can_edit_permissions(*local, owner, owner, true, event.update)) {
    return fail(control::not_allowed<PermissionsError>());
  }
  // The local state changes when the server's presence brings the new permissions back.
  control::send_permissions_update(state, {{state.local_peer_id(), event.update}},
                                   "update permissions");
  return Unit{};
}

}  // namespace ploxa::call_manager::events
