// Forgets the stream and emits "live-stream-stopped".
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Handled in one synchronous step that returns Unit.
struct CallManagerEventSfuLivestreamStopped {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuLivestreamStopped";

  // Not optional, unlike the id in CallManagerEventStopLivestream: a stop report has to say which
  // stream ended, while a stop request may leave it out.
  api_settings::StreamId stream_id;

  static Output on_handle(CallManagerEventSfuLivestreamStopped event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(stream_id)
};

}  // namespace ploxa::call_manager::events
