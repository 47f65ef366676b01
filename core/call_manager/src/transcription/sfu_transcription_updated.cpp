/*
 * Hands a transcription update to the shared routine, which works on the call state; the event is
 * used up by the move.
 */
#include "ploxa/call_manager/transcription/sfu_transcription_updated.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuTranscriptionUpdated::on_handle(
    CallManagerEventSfuTranscriptionUpdated event, CallManagerState& state) {
  from_sfu::common::on_transcription_updated(state, std::move(event.updated));
  return {};
}

}  // namespace ploxa::call_manager::events
