// Replaces the known SFU tracks with a full list and updates the subscriptions.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSoupTracks {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupTracks";

  std::vector<core_types::TrackTag> data;

  static Output on_handle(CallManagerEventSfuSoupTracks event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName, {{"data", debug_text(data)}});
  }
};

}  // namespace ploxa::call_manager::events
