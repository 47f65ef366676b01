/*
 * Turning off takes two steps: the first function only hands back the camera's configured
 * encodings, and the second clears the processor once they have been restored.
 */
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

AdaptiveLayerStep disable_adaptive_layer(const api_settings::PloxaVideoSendSettings& camera) {
  PLOXA_INFO(kLogTarget, "Disabling adaptive layer for track cam-video");
  return AdaptiveLayerRestore{camera.encodings.make_value().to_encodings_vec()};
}

void on_adaptive_layer_restored(SfuAdaptiveLayerProcessor& processor) {
  PLOXA_INFO(kLogTarget, "Adaptive layer disabled!");
  processor.clear();
}

}  // namespace ploxa::soup::media::adaptive_layer
