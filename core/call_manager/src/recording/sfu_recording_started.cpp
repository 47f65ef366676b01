/*
 * Hands the recording status the SFU reported to the shared on_recording_started routine, which
 * works on the call state; nothing else is done here.
 */
#include "ploxa/call_manager/recording/sfu_recording_started.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuRecordingStarted::on_handle(CallManagerEventSfuRecordingStarted event,
                                                    CallManagerState& state) {
  from_sfu::common::on_recording_started(state, std::move(event.recording_status));
  return {};
}

}  // namespace ploxa::call_manager::events
