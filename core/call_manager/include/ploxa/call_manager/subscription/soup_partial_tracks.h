// Applies a partial list of the SFU's tracks to the subscriptions.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/soup/messages/partial_tracks.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSoupPartialTracks {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupPartialTracks";

  PartialTracks data;

  static Output on_handle(CallManagerEventSfuSoupPartialTracks event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(data)
};

}  // namespace ploxa::call_manager::events
