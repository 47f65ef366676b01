// Forgets the recording and emits "recording-stopped".
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Ends a recording in the call state by its stream id alone, the key of the recordings map; the
// handler returns Unit, with no responder to answer.
struct CallManagerEventSfuRecordingStopped {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuRecordingStopped";

  api_settings::StreamId stream_id;

  static Output on_handle(CallManagerEventSfuRecordingStopped event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(stream_id)
};

}  // namespace ploxa::call_manager::events
