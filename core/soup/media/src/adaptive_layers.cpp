#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media {

// Not built yet.
void MediasoupEmitter::handle_adaptive_layer_new_stats(std::string_view label,
                                                       call_manager::JsonRecord,
                                                       api_settings::PloxaPublishingSettings) {
  PLOXA_DEBUG(kManagerLogTarget, "{}: adaptive layers not built", label);
}

void MediasoupEmitter::handle_adaptive_layer_send_settings(std::string_view label,
                                                           call_manager::AdaptiveLayerSendSettings,
                                                           api_settings::PloxaPublishingSettings) {
  PLOXA_DEBUG(kManagerLogTarget, "{}: adaptive layers not built", label);
}

}  // namespace ploxa::soup::media
