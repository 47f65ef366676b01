/*
 * Decides whether the adaptive layer may be used: the client library must exactly match one of
 * three names and the camera's preferred codec must be VP8.
 */
#include "ploxa/soup/media/adaptive_layer_processor.h"

namespace ploxa::soup::media::adaptive_layer {

bool can_we_enable_adaptive_layer(const api_settings::PloxaVideoSendSettings& camera,
                                  std::string_view client_library) {
  const bool known_client = client_library == "ploxa-android" || client_library == "ploxa-python" ||
                            client_library == "ploxa-ios";
  return known_client && camera.preferred_codec.make_value() == api_settings::CodecName::VP8;
}

}  // namespace ploxa::soup::media::adaptive_layer
