#include "ploxa/soup/media/emitter.h"

namespace ploxa::soup::media {

namespace cm = call_manager;

// Not built yet: no snapshot, silence.
void MediasoupEmitter::get_metrics_snapshot(
    cm::CallManagerEventResponder<std::vector<cm::PeerConnectionSnapshot>> responder) {
  std::move(responder).respond({});
}

void MediasoupEmitter::retrieve_local_audio_level(
    cm::CallManagerEventResponder<common_utils::errors::Result<double, cm::MediasoupManagerError>>
        responder) {
  std::move(responder).respond(0.0);
}

void MediasoupEmitter::retrieve_remote_audio_levels(
    cm::CallManagerEventResponder<common_utils::errors::Result<
        std::unordered_map<core_types::PeerId, float>, cm::MediasoupManagerError>>
        responder) {
  std::move(responder).respond(std::unordered_map<core_types::PeerId, float>{});
}

}  // namespace ploxa::soup::media
