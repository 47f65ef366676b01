/*
 * Passes an SFU recording error on to the host as a "recording-error" event, after logging it. The
 * recordings kept in the state are left as they are.
 */
#include "ploxa/call_manager/recording/sfu_recording_error.h"

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuRecordingError::on_handle(CallManagerEventSfuRecordingError event,
                                                  CallManagerState& state) {
  PLOXA_ERROR(kLogTarget, "Recording error: {}", event.debug_string());
  nlohmann::json body = {{"action", "recording-error"}, {"message", event.error}};
  // Without a stream id the key is absent, not null.
  if (event.stream_id) body["streamId"] = event.stream_id->to_string();
  state.event_emitter.emit(Emittable{std::move(body)});
  return {};
}

}  // namespace ploxa::call_manager::events
