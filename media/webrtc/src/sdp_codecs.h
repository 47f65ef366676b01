// The codec lines of video m-lines, where webrtcbin 1.22 writes less than peers need: an offer
// with a retransmission format for its first format only, and an answer that keeps one format
// and drops its H.264 parameters. Pure text edits, run on the signalling thread by the
// negotiation code (pc_negotiation.cpp) on what webrtcbin created, before it is handed out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::webrtc::sdp_codecs {

// Every video format of the offer without a retransmission format gets one ("rtx/90000",
// "apt=<format>"), the same payload type for the same format in every m-line (the format's
// own plus one where that is free), so NACKs can be answered whichever format is negotiated.
std::string add_rtx_formats(std::string_view offer);

// Whether we take an offered video format for an m-line that sends, receives or both.
using AcceptFormat = std::function<bool(const SdpVideoFormat&, bool send, bool receive)>;

// Each video m-line of `answer` names every format of the same m-line of `offer` that `accept`
// takes, in the offer's order and with the offer's payload types, each followed by its
// retransmission format when the offer has one (webrtcbin leaves it out when it answers) and
// with the feedback
// `answer` gave; H.264 parameters as RFC 6184 answers them (`h264_answer_parameters`). An
// m-line where `accept` takes nothing is left as it was.
std::string answer_video_formats(std::string_view answer, std::string_view offer,
                                 const AcceptFormat& accept);

}  // namespace ploxa::webrtc::sdp_codecs
