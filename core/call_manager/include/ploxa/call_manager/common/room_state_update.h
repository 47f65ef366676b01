// The call-manager event of each room-state update the SFU pushes (recording, live streaming,
// transcription, dial-in, dial-out, SIP DTMF), carrying the update's members.
//
// Called by whoever handles the signalling client's pushes for the call (the call client);
// posts without waiting for an answer. Any thread.
#pragma once

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/soup/messages/room_state_update.h"

namespace ploxa::call_manager::events::from_sfu {

void post_room_state_update(const CallManager& call_manager,
                            soup::messages::RoomStateUpdateMsg update);

}  // namespace ploxa::call_manager::events::from_sfu
