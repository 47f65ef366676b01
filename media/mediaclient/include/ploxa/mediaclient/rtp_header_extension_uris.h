// URIs of the RTP header extensions that steer congestion control.
#pragma once

namespace ploxa::mediaclient {

inline constexpr const char* kAbsSendTimeUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
inline constexpr const char* kTransportSequenceNumberUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

}  // namespace ploxa::mediaclient
