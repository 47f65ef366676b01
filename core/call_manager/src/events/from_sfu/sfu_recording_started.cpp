/*
 * Handles a recording start reported by the SFU by moving its status into the shared routine
 * on_recording_started, which gets the call state to work on.
 */
#include "ploxa/call_manager/events/from_sfu/sfu_recording_started.h"

#include "ploxa/call_manager/events/handler_routines.h"
#include "ploxa/call_manager/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuRecordingStarted::on_handle(CallManagerEventSfuRecordingStarted event,
                                                    CallManagerState& state) {
  from_sfu::common::on_recording_started(state, std::move(event.recording_status));
  return {};
}

}  // namespace ploxa::call_manager::events
