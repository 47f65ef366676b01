// What the media client library writes around a simulcast sender, for tests and benchmarks
// against the local SFU: the rids our offer announces, the answer that receives them and the
// producer's RTP parameters that name them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/media_testing/sfu_control.h"

namespace ploxa::webrtc::testing {

inline constexpr const char* kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";

// The rids and the RTP stream id extension our offer announces for one m-line.
struct OfferedRids {
  std::vector<std::string> rids;
  int rid_ext_id = 0;
};
OfferedRids read_rids(const std::string& sdp, const std::string& mid);

// The answer with the m-line of `mid` receiving the offered rids.
std::string with_simulcast(const std::string& answer, const std::string& mid,
                           const OfferedRids& offered);

// Producer RTP parameters with one encoding per rid and no SSRCs; VP8 and H.264 encodings
// announce three temporal layers ("S1T3"), as the media client library's do.
nlohmann::json simulcast_produce_parameters(const OfferedMedia& media, const OfferedRids& offered);

}  // namespace ploxa::webrtc::testing
