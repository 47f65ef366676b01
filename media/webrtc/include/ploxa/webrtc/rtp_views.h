// Read-only views the media session manager takes of senders and receivers: a sender's
// parameters as JSON, and a receiver's audio level.
#pragma once

#include <optional>
#include <string>

#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/rtp_parameters.h"

namespace ploxa::webrtc {

// The sender JSON of the sender's current parameters (see rtp_parameters.h).
std::string webrtc_rtp_sender_get_parameters(const RtpSenderInterface& sender);
// Reads the sender JSON back; a sender without encodings answers nothing (with a warning).
std::optional<RtpParametersRecord> rtp_sender_get_parameters(const RtpSenderInterface& sender);

// Linear level (0 to 1) of the first synchronization source that carries one; 0 otherwise.
float webrtc_ploxa_rtp_receiver_audio_level(const RtpReceiverInterface& receiver);

}  // namespace ploxa::webrtc
