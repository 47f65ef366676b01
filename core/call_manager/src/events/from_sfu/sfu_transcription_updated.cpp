/*
 * Moves a transcription update reported by the SFU into the shared routine
 * on_transcription_updated, which gets the call state to work on.
 */
#include "ploxa/call_manager/events/from_sfu/sfu_transcription_updated.h"

#include "ploxa/call_manager/events/handler_routines.h"
#include "ploxa/call_manager/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuTranscriptionUpdated::on_handle(
    CallManagerEventSfuTranscriptionUpdated event, CallManagerState& state) {
  from_sfu::common::on_transcription_updated(state, std::move(event.updated));
  return {};
}

}  // namespace ploxa::call_manager::events
