/*
 * Applies the send settings that the SFU pushes: one flag is kept in the state, the whole is
 * handed to the mediasoup emitter.
 */
#include "ploxa/call_manager/adaptive_layer/soup_send_settings.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupSendSettings::on_handle(CallManagerEventSfuSoupSendSettings event,
                                                    CallManagerState& state) {
  // Read before the settings are moved away below.
  state.cam_adaptive_layers = event.send_settings.tracks.cam_video.enable_adaptive_layer;
  state.mediasoup_emitter->handle_adaptive_layer_send_settings(
      "Received send_settings message from SFU.", std::move(event.send_settings), state.publishing);
  return {};
}

}  // namespace ploxa::call_manager::events
