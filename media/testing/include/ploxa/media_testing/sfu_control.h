// The local test SFU as a child process (tools/testservice/sfu-control.mjs, JSON lines over
// stdio), and the SDP the media client library would write around it: a remote answer for a
// sending peer connection, a remote offer from consumers for a receiving one.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/testing/json_lines_child.h"

namespace ploxa::webrtc::testing {

class SfuProcess {
 public:
  // Starts the service and waits for its ready line; throws when it does not come.
  SfuProcess();

  // One request; throws std::runtime_error with the service's error text.
  nlohmann::json request(const std::string& method,
                         const nlohmann::json& params = nlohmann::json::object()) {
    return child_.request(method, params);
  }

 private:
  ploxa::testing::JsonLinesChild child_;
};

// One format our local offer names, with its retransmission format if any.
struct OfferedCodec {
  int payload_type = -1;
  int rtx_payload_type = -1;
  std::string name;  // "VP8", "H264", "opus"
  std::string fmtp;  // "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"
};

// What our local offer says about one m-line; the codec the answer takes is VP8 for video
// (unless another is chosen) and the first format for audio.
struct OfferedMedia {
  std::string mid;
  std::string kind;
  int payload_type = -1;
  int rtx_payload_type = -1;
  std::string codec;
  std::string fmtp;
  std::vector<OfferedCodec> codecs;  // in offer order
  std::string scalability_mode;      // for the producer's encoding; empty names none
  std::uint32_t ssrc = 0;
  std::uint32_t rtx_ssrc = 0;
  std::string cname;
  int audio_level_id = 0;
  int transport_cc_id = 0;   // transport-wide sequence numbers; the SFU then sends feedback
  int frame_marking_id = 0;  // H.264 frame marks, from which the SFU reads temporal layers
};
std::vector<OfferedMedia> read_offer(const std::string& sdp);
// Takes the offered codec of that name whose fmtp has every one of `fmtp_parts`; false when
// the offer has none.
bool choose_codec(OfferedMedia& media, const std::string& name,
                  const std::vector<std::string>& fmtp_parts = {});

// The transport's DTLS parameters as the SFU wants them: our fingerprint, role "client".
nlohmann::json dtls_parameters(const std::string& local_sdp);

// A remote answer for a sending peer connection (ice-lite, setup:passive, recvonly).
std::string build_send_answer(const std::string& local_offer, const nlohmann::json& transport);
// The same for m-lines read (and their codecs chosen) by the caller.
std::string build_send_answer(const std::vector<OfferedMedia>& media,
                              const nlohmann::json& transport);
// The producer's RTP parameters for one offered m-line.
nlohmann::json produce_parameters(const OfferedMedia& media);

// A remote offer carrying the consumers, one m-line each, mids "0", "1", ...
std::string build_recv_offer(const nlohmann::json& transport,
                             const std::vector<nlohmann::json>& consumers);

}  // namespace ploxa::webrtc::testing
