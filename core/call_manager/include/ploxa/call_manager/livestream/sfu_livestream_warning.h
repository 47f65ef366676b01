// Emits "live-stream-warning".
#pragma once

#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// Passes a warning about one stream on to the host, without an answer to the poster.
struct CallManagerEventSfuLivestreamWarning {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuLivestreamWarning";

  std::string msg;
  // Always present, so the warning text stays tied to a particular stream.
  api_settings::StreamId stream_id;

  static Output on_handle(CallManagerEventSfuLivestreamWarning event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(msg, stream_id)
};

}  // namespace ploxa::call_manager::events
