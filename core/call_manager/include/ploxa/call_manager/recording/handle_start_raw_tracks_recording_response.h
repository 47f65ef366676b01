// Reads the answer of "start-recording-raw-tracks" and answers the start it continues with the
// stream id.
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Finishes a raw-tracks start in a separate event: the response arrives together with the
// responder of the start it belongs to, so that caller can be answered here although on_handle
// itself returns only Unit.
struct CallManagerEventHandleStartRawTracksRecordingResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleStartRawTracksRecordingResponse";

  SfuResponse response;
  // Defaults to ignore(), so an event built without a waiting caller still holds a responder.
  CallManagerEventResponder<Outcome<api_settings::StreamId, common_utils::errors::RecordingError>>
      original_responder = CallManagerEventResponder<
          Outcome<api_settings::StreamId, common_utils::errors::RecordingError>>::ignore();
  api_settings::StreamId stream_id;

  static Output on_handle(CallManagerEventHandleStartRawTracksRecordingResponse event,
                          CallManagerState& state);
  PLOXA_DEBUG_FIELDS(response, original_responder, stream_id)
};

}  // namespace ploxa::call_manager::events
