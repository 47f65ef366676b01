/*
 * Renders a layer's 8-bit index as decimal digits for log lines.
 */
#include "ploxa/rtp/layer.h"

namespace ploxa::mediasoupclient {

std::string debug_string(Layer layer) {
  return "Layer(" + std::to_string(layer.value) + ")";
}

}  // namespace ploxa::mediasoupclient
