// Shim-facing RTP records: the JSON text that crosses the flat interface to the media client
// library (device capabilities, codec, encodings, RTP parameters of a consume).
//
// Read from JSON text (the device's capabilities returned by the library; errors carry line
// and column) and from JSON values (the intermediate value of a conversion from the
// engine-facing form); written as compact text with members in declared order
// (`wire_json::to_text`) and into JSON values. Unlike the engine-facing form: a codec without
// "channels" reads as one channel and an unset count is written as null; an unset
// "codecPayloadType" is written as null; single-precision members are written as their
// shortest decimal; "maxBitrate" is capped at the library's signed 32-bit range; most
// members of `RtpParameters` are optional.
//
// Priorities are written as their level numbers (0 very low, 1 low, 2 medium, 3 high), the
// form in which the flat interface reads them. `PriorityName` reads and writes a standalone
// priority by its name ("very-low", "low", "medium", "high").
//
// Plain values, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ploxa/rtp/rtp_records.h"

namespace ploxa::mediasoupclient::sys {

using rtp::Direction;
using rtp::MediaKind;
using rtp::Priority;
using rtp::PriorityName;
using rtp::RtcpFeedback;
using rtp::RtcpParameters;
using rtp::RtpHeaderExtension;
using rtp::RtpHeaderExtensionParameters;
using rtp::SsrcObj;

using RtpCodecCapability = rtp::BasicRtpCodecCapability<rtp::ShimForm>;
using RtpCapabilities = rtp::BasicRtpCapabilities<rtp::ShimForm>;
using RtpCodecParameters = rtp::BasicRtpCodecParameters<rtp::ShimForm>;
using RtpEncodingParameters = rtp::BasicRtpEncodingParameters<rtp::ShimForm>;

// Only "codecs" is required; the other members read none when missing or null and are
// written as null.
struct RtpParameters {
  std::optional<std::string> mid;
  std::vector<RtpCodecParameters> codecs;
  std::optional<std::vector<RtpHeaderExtensionParameters>> header_extensions;
  std::optional<std::vector<RtpEncodingParameters>> encodings;
  std::optional<RtcpParameters> rtcp;
  friend bool operator==(const RtpParameters&, const RtpParameters&) = default;
};
constexpr auto wire_record(wire_json::Tag<RtpParameters>) {
  using namespace wire_json;
  using T = RtpParameters;
  return record<T>("RtpParameters", field<&T::mid>("mid"), field<&T::codecs>("codecs"),
                   field<&T::header_extensions>("headerExtensions"),
                   field<&T::encodings>("encodings"), field<&T::rtcp>("rtcp"));
}

// The kind as the flat interface's consume takes it: "audio" or "video".
std::string_view display(MediaKind kind);

}  // namespace ploxa::mediasoupclient::sys
