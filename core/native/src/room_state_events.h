// A room-state update from the SFU as the call-manager event that keeps its state.
#pragma once

#include "ploxa/call_manager/call_manager.h"
#include "ploxa/soup/messages/room_state_update.h"

namespace ploxa::native {

void post_room_state_update(const call_manager::CallManager& call_manager,
                            soup::messages::RoomStateUpdateMsg update);

}  // namespace ploxa::native
