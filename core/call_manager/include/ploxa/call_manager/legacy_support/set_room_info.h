// Replaces the room part of the call state.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Brings the room information, URL parameters, join token and invalidator in one event, so a
// single handler run sees them together. The room information is shared and const: holders of this
// pointer can read it but not change it.
struct CallManagerEventSetRoomInfo {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetRoomInfo";

  std::shared_ptr<const core_types::room::RoomInfo> new_room_info;
  common_utils::url::UrlParameters new_url_parameters;
  std::optional<std::string> new_join_token;
  // One atomic with shared ownership: a value written through one copy of the pointer is seen
  // through the others. The pointer is null unless the poster sets it.
  std::shared_ptr<std::atomic<std::uintptr_t>> eject_invalidator;

  static Output on_handle(CallManagerEventSetRoomInfo event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(new_room_info, new_url_parameters, new_join_token, eject_invalidator)
};

}  // namespace ploxa::call_manager::events
