// Replaces the known SFU tracks with a full list and updates the subscriptions.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSoupTracks {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupTracks";

  std::vector<core_types::TrackTag> data;

  static Output on_handle(CallManagerEventSfuSoupTracks event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(data)
};

}  // namespace ploxa::call_manager::events
