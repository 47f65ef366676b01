/*
 * Hands a started transcription's status to the shared routine, which works on the call state; the
 * event is used up by the move.
 */
#include "ploxa/call_manager/transcription/sfu_transcription_started.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuTranscriptionStarted::on_handle(
    CallManagerEventSfuTranscriptionStarted event, CallManagerState& state) {
  from_sfu::common::on_transcription_started(state, std::move(event.status));
  return {};
}

}  // namespace ploxa::call_manager::events
