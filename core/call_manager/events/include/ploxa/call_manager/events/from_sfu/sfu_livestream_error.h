// Emits "live-stream-error".
#pragma once

#include "ploxa/call_manager/event_types.h"

namespace ploxa::call_manager::events {

// Hands a live-stream failure to `on_handle` along with the call state. The message travels with
// the stream id, which ties the failure to one stream in both the event and its log text.
struct CallManagerEventSfuLivestreamError {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuLivestreamError";

  std::string msg;
  api_settings::StreamId stream_id;

  static Output on_handle(CallManagerEventSfuLivestreamError event, CallManagerState& state);
  std::string debug_string() const {
    return record_debug_text(kName,
                             {{"msg", debug_text(msg)}, {"stream_id", debug_text(stream_id)}});
  }
};

}  // namespace ploxa::call_manager::events
