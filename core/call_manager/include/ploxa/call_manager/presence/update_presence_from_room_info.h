// Copies user name, user id, owner flag and permissions from the room information into the local
// presence.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventPresenceUpdateFromRoomInfo {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventPresenceUpdateFromRoomInfo";

  std::shared_ptr<const core_types::room::RoomInfo> room_info;

  static Output on_handle(CallManagerEventPresenceUpdateFromRoomInfo event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(room_info)
};

}  // namespace ploxa::call_manager::events
