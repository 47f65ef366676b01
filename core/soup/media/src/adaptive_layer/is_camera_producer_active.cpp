/*
 * Reports whether the first producer tagged cam-video is open, unpaused and has a track; without
 * one, the answer is false.
 */
#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

bool is_camera_producer_active(const std::vector<ProducerView>& producers) {
  for (const auto& p : producers) {
    if (p.media_tag == "cam-video") return !p.closed && !p.paused && p.has_track;
  }
  return false;
}

}  // namespace ploxa::soup::media::adaptive_layer
