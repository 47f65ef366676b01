/*
 * Turns an SFU message, a bitrate sample or a changed permission into an `AdaptiveLayerStep` for
 * the caller. Turning on and re-evaluating go through `process_send_settings_message`; triggers
 * without a message pass it a built one that enables the layer for cam-video. Turning off takes
 * `disable_adaptive_layer` instead.
 */
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

namespace {

// What a statistics sample or the camera's publishing re-evaluates with.
soup::messages::AdaptiveLayerSendSettings reevaluation() {
  soup::messages::AdaptiveLayerSendSettings msg;
  msg.tracks.cam_video.enable_adaptive_layer = true;
  return msg;
}

}  // namespace

AdaptiveLayerStep handle_adaptive_layer_send_settings(
    const soup::messages::AdaptiveLayerSendSettings& msg, SfuAdaptiveLayerProcessor& processor,
    const AdaptiveLayerContext& ctx) {
  PLOXA_INFO(kLogTarget, "Received send settings message from the SFU: {}",
             soup::messages::debug_string(msg));
  return process_send_settings_message(msg, processor, ctx);
}

AdaptiveLayerStep handle_adaptive_layer_new_stats(double available_outgoing_bitrate,
                                                  SfuAdaptiveLayerProcessor& processor,
                                                  const AdaptiveLayerContext& ctx) {
  // Added before the check, so samples that arrive while the processor is disabled or the camera
  // is inactive still reach it.
  processor.add_stats(available_outgoing_bitrate);
  if (!processor.enabled || !is_camera_producer_active(ctx.producers)) return {};
  return process_send_settings_message(reevaluation(), processor, ctx);
}

AdaptiveLayerStep update_adaptive_layer_processor_state(bool allow_adaptive_layers,
                                                        SfuAdaptiveLayerProcessor& processor,
                                                        const AdaptiveLayerContext& ctx) {
  if (allow_adaptive_layers && !processor.enabled) {
    return process_send_settings_message(reevaluation(), processor, ctx);
  }
  // `enabled` stays set here: it is `on_adaptive_layer_restored` that clears the processor, so a
  // repeated call before then returns the restore step again.
  if (!allow_adaptive_layers && processor.enabled) {
    return disable_adaptive_layer(camera_send_settings(ctx.publishing));
  }
  return {};
}

}  // namespace ploxa::soup::media::adaptive_layer
