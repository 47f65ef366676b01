/*
 * Stores the two meeting flags that the meeting event metrics read later.
 */
#include "ploxa/call_manager/legacy_support/set_presence_meeting_data.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSetPresenceMeetingData::on_handle(CallManagerEventSetPresenceMeetingData event,
                                                       CallManagerState& state) {
  // The values are matched by position, so they must keep the order in which the flags are
  // declared.
  state.presence.meeting_metric_flags = {event.has_sent_meeting_meta, event.audio_only};
  return {};
}

}  // namespace ploxa::call_manager::events
