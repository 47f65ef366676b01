// Checks the streaming-admin right and sends "add-endpoints" or "remove-endpoints".
#pragma once

#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// One request type serves both adding and removing endpoints, so the two share the same rights
// check and answer path; the outcome goes through the responder, not the return value.
struct CallManagerEventUpdateLivestreamEndpoints {
  using Output = Outcome<Unit, common_utils::errors::LiveStreamError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateLivestreamEndpoints";

  api_settings::PloxaLiveStreamEndpoints endpoints;
  std::optional<api_settings::StreamId> stream_id;
  // Selects which of the two messages is sent. It has no default here, so whoever builds the event
  // should set it explicitly.
  api_settings::UpdateLiveStreamingEndpointsOperation operation;

  static void on_handle(CallManagerEventUpdateLivestreamEndpoints event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(endpoints, stream_id, operation)
};

}  // namespace ploxa::call_manager::events
