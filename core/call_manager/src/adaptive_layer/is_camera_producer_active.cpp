/*
 * Decides by the first "cam-video" producer alone: it must be open, unpaused and have a track.
 * Without one the answer is false.
 */
#include "ploxa/call_manager/adaptive_layer/adaptive_layer_processor.h"

namespace ploxa::call_manager::events::adaptive_layer {

bool is_camera_producer_active(const std::vector<ProducerView>& producers) {
  for (const auto& p : producers) {
    if (p.media_tag == "cam-video") return !p.closed && !p.paused && p.has_track;
  }
  return false;
}

}  // namespace ploxa::call_manager::events::adaptive_layer
