/*
 * Gives the lower-case name of a media kind for display.
 */
#include "ploxa/rtp/sys/rtp_parameters.h"

namespace ploxa::mediasoupclient::sys {

std::string_view display(MediaKind kind) {
  return kind == MediaKind::Audio ? "audio" : "video";
}

}  // namespace ploxa::mediasoupclient::sys
