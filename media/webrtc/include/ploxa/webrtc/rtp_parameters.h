// A sender's RTP parameters and their JSON form, and a receiver's audio level.
//
// The JSON is what the media session manager reads to see which encodings a sender is
// producing: {"encodings":[{"active":true,"rid":"",...}],"mid":"0"}, members in
// alphabetical order, compact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/webrtc/result.h"

namespace ploxa::webrtc {

// A sender's network priority (DSCP class), lowest first.
enum class NetworkPriority { kVeryLow = 0, kLow = 1, kMedium = 2, kHigh = 3 };

struct RtpEncodingParameters {
  bool active = true;
  std::optional<std::uint32_t> ssrc;
  std::string rid;
  std::optional<std::string> scalability_mode;
  std::optional<float> scale_resolution_down_by;
  std::optional<std::uint32_t> max_bitrate_bps;
  std::optional<float> max_framerate;
  // Carried for the media client library; the GStreamer engine has no send-side bandwidth
  // allocation, DSCP marking or adaptive audio packet time, so they change nothing here.
  double bitrate_priority = 1.0;
  NetworkPriority network_priority = NetworkPriority::kLow;
  bool adaptive_ptime = false;

  friend bool operator==(const RtpEncodingParameters&, const RtpEncodingParameters&) = default;
};

struct RtpParameters {
  std::string mid;
  std::vector<RtpEncodingParameters> encodings;

  friend bool operator==(const RtpParameters&, const RtpParameters&) = default;
};

// The engine's record of the sender JSON; optional members of an encoding may be absent.
struct RtpEncodingRecord {
  std::optional<bool> active;
  std::optional<std::uint64_t> ssrc;
  std::optional<std::string> rid;
  std::optional<std::string> scalabilityMode;
  std::optional<float> scaleResolutionDownBy;
  std::optional<std::uint32_t> maxBitrate;
  std::optional<float> maxFramerate;

  friend bool operator==(const RtpEncodingRecord&, const RtpEncodingRecord&) = default;
};

struct RtpParametersRecord {
  std::string mid;
  std::vector<RtpEncodingRecord> encodings;
};

// The sender JSON: "encodings" is null when there is no encoding.
std::string rtp_parameters_to_json(const RtpParameters& parameters);
// Reads the sender JSON (object or array form); unknown members are skipped.
Result<RtpParametersRecord> rtp_parameters_from_json(std::string_view text);

// Linear audio level from an RFC 6464 level in -dBov: 127 (silence) gives 0, 0 gives 1.
float audio_level_from_dbov(std::uint8_t level);

}  // namespace ploxa::webrtc
