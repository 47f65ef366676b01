/*
 * Fills the local presence with what the room info says of this user: name, id, ownership and
 * permissions.
 */
#include "ploxa/call_manager/presence/update_presence_from_room_info.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventPresenceUpdateFromRoomInfo::on_handle(
    CallManagerEventPresenceUpdateFromRoomInfo event, CallManagerState& state) {
  auto& local = state.presence.local;
  // Without a name in the room info the present one stays; the fields below are overwritten
  // regardless.
  if (auto name = event.room_info->user_name()) local.name = std::move(name);
  local.user_id = event.room_info->user_id();
  local.owner = event.room_info->is_owner();
  local.permissions = event.room_info->permissions();
  return {};
}

}  // namespace ploxa::call_manager::events
