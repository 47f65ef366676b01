// Stores the two meeting-metric flags.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Sets both flags at once. Each defaults to false, so a poster that leaves one out clears it
// rather than keeping its earlier value.
struct CallManagerEventSetPresenceMeetingData {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetPresenceMeetingData";

  bool audio_only = false;
  bool has_sent_meeting_meta = false;

  static Output on_handle(CallManagerEventSetPresenceMeetingData event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(audio_only, has_sent_meeting_meta)
};

}  // namespace ploxa::call_manager::events
