// Answers the data of a meeting-event metric.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/telemetry/meeting_event.h"

namespace ploxa::call_manager::events {

// The handler is given nothing but the call state and returns all the values as one record, so
// they come from a single handler run rather than from several separate requests.
struct CallManagerEventGetPresenceMeetingEventMetricsData {
  using Output = MeetingEventMetricsData;
  static constexpr std::string_view kName = "CallManagerEventGetPresenceMeetingEventMetricsData";

  static Output on_handle(CallManagerEventGetPresenceMeetingEventMetricsData event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS()
};

}  // namespace ploxa::call_manager::events
