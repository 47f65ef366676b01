// Checks the streaming-admin right, makes a stream id and sends "start-rtmp-streaming".
#pragma once

#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// A host request whose handler returns void: the outcome, either the new stream's id or a
// LiveStreamError, travels through the responder, so it can be given after on_handle has returned.
struct CallManagerEventStartLivestream {
  using Output = Outcome<api_settings::StreamId, common_utils::errors::LiveStreamError>;
  static constexpr std::string_view kName = "CallManagerEventStartLivestream";

  // Holds no stream id, since the id is made while handling the request.
  api_settings::PloxaStartLiveStreamProperties properties;

  static void on_handle(CallManagerEventStartLivestream event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(properties)
};

}  // namespace ploxa::call_manager::events
