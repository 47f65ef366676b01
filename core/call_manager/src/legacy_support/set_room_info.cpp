/*
 * Installs the room details in the call state, replacing any earlier room as a whole. Handlers
 * that depend on a room, such as joining as a new peer, find one from here on.
 */
#include "ploxa/call_manager/legacy_support/set_room_info.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetRoomInfo::on_handle(CallManagerEventSetRoomInfo event,
                                            CallManagerState& state) {
  // A previous room state is released, not invalidated.
  state.room = RoomState{std::move(event.new_url_parameters), std::move(event.new_room_info),
                         std::move(event.new_join_token), std::move(event.eject_invalidator)};
  return {};
}

}  // namespace ploxa::call_manager::events
