// Stores the two meeting-metric flags.
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

// Both flags travel in one event and neither is optional, so the event cannot say "leave this one
// as it is". A poster that changes one flag must also fill in the other, since a flag left out
// goes in as false.
struct CallManagerEventSetPresenceMeetingData {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSetPresenceMeetingData";

  bool audio_only = false;
  bool has_sent_meeting_meta = false;

  static Output on_handle(CallManagerEventSetPresenceMeetingData event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName, {{"audio_only", debug_text(audio_only)},
                                     {"has_sent_meeting_meta", debug_text(has_sent_meeting_meta)}});
  }
};

}  // namespace ploxa::call_manager::events
