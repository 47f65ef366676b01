// The media client library: the mediasoup-style client through which the engine negotiates
// with an SFU by writing the remote side's SDP itself. It holds the library frame (set-up,
// logger, error types), the scalability-mode reader, the validators of RTP, ICE, DTLS and
// SCTP records and of producer codec options, codec matching with H.264 profile negotiation,
// the extended and receiving RTP capabilities, the probator and sending RTP parameters, the
// local SDP utilities and extraction, and on top of them the device (device.h), the sending
// and receiving transports with their handlers over the engine's peer connection
// (transport.h, handler.h, peer_connection.h), producers and consumers, and the remote SDP.
//
// Records are plain nlohmann::json values; validators complete them in place. Failures
// are thrown as the four error types of mediasoup_client_errors.h after their error line,
// and never leave the library: the media client binding catches them.
//
// Runs on the caller's thread, starts no thread and takes no lock; calls that negotiate
// block while the engine's signalling thread answers, so they must never be made from it.
// Its shared state is the logger (atomic level and handler) and regexes compiled once under
// thread-safe initialisation. Called by the media client binding; calls the SDP parser
// (ploxa_sdp) and the media engine (ploxa_webrtc).
#pragma once

#include <string>

#include "ploxa/mediaclient/logger.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"

namespace ploxa::mediaclient {

// Process-wide set-up; call once before any other operation.
void Initialize();
// Process-wide tear-down; call once after the last operation.
void Cleanup();
[[nodiscard]] std::string Version();

}  // namespace ploxa::mediaclient
