// Engine-facing RTP records: what the media session manager, the SFU messages and the
// settings model use.
//
// They are read from JSON values (SFU answers, the produce callback's parameters; buffered
// content when part of an engine event) and written into JSON values, whose keys come out in
// ascending order: SFU requests, and the intermediate value of every conversion to the
// shim-facing form (sys/rtp_parameters.h). Priorities travel as their level numbers 0 to 3;
// single-precision members are widened; a codec capability without a channel count leaves
// "channels" out. `debug_string` renders records for log lines.
//
// Plain values, any thread. Read with `wire_json::from_value<T>(value[, ReadMode::Buffered])`,
// write with `wire_json::to_value(record)`; records embed in other described records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ploxa/rtp/rtp_records.h"
#include "ploxa/rtp/sys/rtp_parameters.h"

namespace ploxa::mediasoupclient {

using rtp::Direction;
using rtp::MediaKind;
using rtp::Priority;
using rtp::RtcpFeedback;
using rtp::RtcpParameters;
using rtp::RtpHeaderExtension;
using rtp::RtpHeaderExtensionParameters;
using rtp::SsrcObj;

using RtpCodecCapability = rtp::BasicRtpCodecCapability<rtp::EngineForm>;
using RtpCapabilities = rtp::BasicRtpCapabilities<rtp::EngineForm>;
using RtpCodecParameters = rtp::BasicRtpCodecParameters<rtp::EngineForm>;
using RtpEncodingParameters = rtp::BasicRtpEncodingParameters<rtp::EngineForm>;

// Every member is required; "rtcp" must be an object (or its array form), never null.
struct RtpParameters {
  std::string mid;
  std::vector<RtpCodecParameters> codecs;
  std::vector<RtpHeaderExtensionParameters> header_extensions;
  std::vector<RtpEncodingParameters> encodings;
  RtcpParameters rtcp;
  friend bool operator==(const RtpParameters&, const RtpParameters&) = default;
};
constexpr auto wire_record(wire_json::Tag<RtpParameters>) {
  using namespace wire_json;
  using T = RtpParameters;
  return record<T>("RtpParameters", field<&T::mid>("mid"), field<&T::codecs>("codecs"),
                   field<&T::header_extensions>("headerExtensions"),
                   field<&T::encodings>("encodings"), field<&T::rtcp>("rtcp"));
}

// Diagnostic renderings for log lines, e.g. `RtcpFeedback { _type: "nack", parameter: "" }`.
std::string_view debug_string(MediaKind kind);  // "Audio", "Video"
std::string_view debug_string(Direction direction);
std::string_view debug_string(Priority priority);
std::string debug_string(const RtcpFeedback& feedback);
std::string debug_string(const RtpHeaderExtension& extension);
std::string debug_string(const RtpCodecCapability& codec);
std::string debug_string(const RtpCapabilities& capabilities);
std::string debug_string(const RtpCodecParameters& codec);
std::string debug_string(const RtpHeaderExtensionParameters& extension);
std::string debug_string(const SsrcObj& rtx);
std::string debug_string(const RtpEncodingParameters& encoding);
std::string debug_string(const std::vector<RtpEncodingParameters>& encodings);
std::string debug_string(const RtcpParameters& rtcp);
std::string debug_string(const RtpParameters& parameters);
// A JSON value as `Object {"a": Number(1), "b": Array [Null, Bool(true), String("x")]}`.
std::string debug_json(const nlohmann::json& value);

}  // namespace ploxa::mediasoupclient
