/*
 * Reads a sender's parameters through a JSON round trip, so both getters share one conversion, and
 * takes a receiver's audio level from its source list.
 */
#include "ploxa/webrtc/rtp_views.h"

#include "ploxa/common_utils/log/log.h"

namespace ploxa::webrtc {

std::string webrtc_rtp_sender_get_parameters(const RtpSenderInterface& sender) {
  return rtp_parameters_to_json(sender.GetParameters());
}

std::optional<RtpParametersRecord> rtp_sender_get_parameters(const RtpSenderInterface& sender) {
  // A failed parse is logged and returned as nullopt, so callers must check before use.
  auto record = rtp_parameters_from_json(webrtc_rtp_sender_get_parameters(sender));
  if (!record) {
    PLOXA_WARN("ploxa::webrtc", "Failed to create rtp_get_parameters from json!");
    return std::nullopt;
  }
  return std::move(record).value();
}

float webrtc_ploxa_rtp_receiver_audio_level(const RtpReceiverInterface& receiver) {
  for (const auto& source : receiver.GetSources()) {
    // Sources that are not synchronization sources, or have no level, are skipped, and the first
    // remaining one decides.
    if (!source.is_synchronization_source || !source.audio_level) continue;
    return audio_level_from_dbov(*source.audio_level);
  }
  return 0.0F;
}

}  // namespace ploxa::webrtc
