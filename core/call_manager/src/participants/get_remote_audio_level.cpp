/*
 * Hands the responder to the mediasoup emitter and returns nothing itself, so the remote audio
 * levels have to reach the caller through that responder.
 */
#include "ploxa/call_manager/participants/get_remote_audio_level.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

void CallManagerEventGetRemoteAudioLevel::on_handle(CallManagerEventGetRemoteAudioLevel,
                                                    CallManagerState& state,
                                                    CallManagerEventResponder<Output> responder) {
  state.mediasoup_emitter->retrieve_remote_audio_levels(std::move(responder));
}

}  // namespace ploxa::call_manager::events
