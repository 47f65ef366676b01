/*
 * Hands the responder to the mediasoup emitter and returns nothing itself, so the local audio
 * level has to reach the caller through that responder.
 */
#include "ploxa/call_manager/participants/get_local_audio_level.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventGetLocalAudioLevel::on_handle(CallManagerEventGetLocalAudioLevel,
                                                   CallManagerState& state,
                                                   CallManagerEventResponder<Output> responder) {
  state.mediasoup_emitter->retrieve_local_audio_level(std::move(responder));
}

}  // namespace ploxa::call_manager::events
