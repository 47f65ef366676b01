// Chooses cloud or raw-tracks recording from the room and sends the start request.
#pragma once

#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventStartRecording {
  using Output = Outcome<api_settings::StreamId, common_utils::errors::RecordingError>;
  static constexpr std::string_view kName = "CallManagerEventStartRecording";

  std::optional<api_settings::PloxaStartRecordingProperties> properties;

  static void on_handle(CallManagerEventStartRecording event, CallManagerState& state,
                        CallManagerEventResponder<Output> responder);
  PLOXA_DEBUG_FIELDS(properties)
};

}  // namespace ploxa::call_manager::events
