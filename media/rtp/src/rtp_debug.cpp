// Diagnostic renderings of the engine-facing records, in the notation of derived debug forms.
#include <array>
#include <charconv>
#include <cmath>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/wire_json/debug_json.h"

namespace ploxa::mediasoupclient {
namespace {

using common_utils::errors::debug_quote;
using common_utils::errors::DebugStruct;

std::string render(const std::string& text) {
  return debug_quote(text);
}
std::string render(bool value) {
  return value ? "true" : "false";
}
// Each unsigned width the records use has an exact overload; without one, its argument could
// convert equally well to several others and not compile.
std::string render(std::uint64_t value) {
  return std::to_string(value);
}
std::string render(std::uint32_t value) {
  return std::to_string(value);
}
std::string render(std::uint16_t value) {
  return std::to_string(value);
}
std::string render(std::uint8_t value) {
  return std::to_string(value);
}
// The enumeration overloads copy the view into a std::string; the record template below could not,
// as a string_view does not convert implicitly.
std::string render(MediaKind value) {
  return std::string(debug_string(value));
}
std::string render(Direction value) {
  return std::string(debug_string(value));
}
std::string render(Priority value) {
  return std::string(debug_string(value));
}
std::string render(const nlohmann::json& value) {
  return debug_json(value);
}
// Nested records render through their own debug_string. Types such as RtcpFeedback live in `rtp`,
// where argument-dependent lookup would not find these functions, so a new debug_string must be
// declared before this template, as the header does.
template <class T>
std::string render(const T& record) requires requires {
  debug_string(record);
}
{ return debug_string(record); }

// Shortest text that reads back to the same value, with ".0" on whole numbers.
std::string render(float value) {
  // Non-finite values leave first: to_chars would give "inf", which has neither "." nor "e" and
  // would gain ".0" below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
  // 30 becomes "30.0" and 0.1 stays "0.1"; 1e20 gives "1e+20", which the "e" keeps unchanged.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// An empty list gives "[]". The record template also fits a vector of encodings, but this one is
// more specialized and wins; otherwise render and debug_string would call each other without end.
template <class T>
std::string render(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += render(items[i]);
  }
  return out + "]";
}

// Must follow the vector template, since a render call inside a template sees the overloads
// declared before it: an optional empty list gives "Some([])", but a list of optionals would not
// reach this overload.
template <class T>
std::string render(const std::optional<T>& value) {
  return value ? "Some(" + render(*value) + ")" : std::string("None");
}

}  // namespace

std::string_view debug_string(MediaKind kind) {
  return kind == MediaKind::Audio ? "Audio" : "Video";
}

std::string_view debug_string(Direction direction) {
  // Indexed by the enumerator's number, so the order must follow the enum; at() throws
  // std::out_of_range past the table. The returned view outlives this local array because it
  // points at a string literal.
  constexpr std::array<std::string_view, 3> kNames{"SendRecv", "SendOnly", "RecvOnly"};
  return kNames.at(static_cast<std::size_t>(direction));
}

std::string_view debug_string(Priority priority) {
  // The position is also the JSON level number: 3 shows as High.
  constexpr std::array<std::string_view, 4> kNames{"VeryLow", "Low", "Medium", "High"};
  return kNames.at(static_cast<std::size_t>(priority));
}

std::string debug_string(const RtcpFeedback& feedback) {
  return DebugStruct("RtcpFeedback")
      .field("_type", render(feedback._type))
      .field("parameter", render(feedback.parameter))
      .finish();
}

std::string debug_string(const RtpHeaderExtension& extension) {
  return DebugStruct("RtpHeaderExtension")
      .field("kind", render(extension.kind))
      .field("uri", render(extension.uri))
      .field("preferred_id", render(extension.preferred_id))
      .field("preferred_encrypt", render(extension.preferred_encrypt))
      .field("direction", render(extension.direction))
      .finish();
}

// Labels are the C++ member names, not the JSON keys. An unset channel count shows as None, two
// channels as Some(2).
std::string debug_string(const RtpCodecCapability& codec) {
  return DebugStruct("RtpCodecCapability")
      .field("kind", render(codec.kind))
      .field("mime_type", render(codec.mime_type))
      .field("preferred_payload_type", render(codec.preferred_payload_type))
      .field("clock_rate", render(codec.clock_rate))
      .field("channels", render(codec.channels))
      .field("parameters", render(codec.parameters))
      .field("rtcp_feedback", render(codec.rtcp_feedback))
      .finish();
}

std::string debug_string(const RtpCapabilities& capabilities) {
  return DebugStruct("RtpCapabilities")
      .field("codecs", render(capabilities.codecs))
      .field("header_extensions", render(capabilities.header_extensions))
      .finish();
}

std::string debug_string(const RtpCodecParameters& codec) {
  return DebugStruct("RtpCodecParameters")
      .field("mimeType", render(codec.mimeType))
      .field("payloadType", render(codec.payloadType))
      .field("clockRate", render(codec.clockRate))
      .field("channels", render(codec.channels))
      .field("parameters", render(codec.parameters))
      .field("rtcpFeedback", render(codec.rtcpFeedback))
      .finish();
}

// `encrypt` keeps three cases apart: a missing key reads as Some(false), null as None, true as
// Some(true).
std::string debug_string(const RtpHeaderExtensionParameters& extension) {
  return DebugStruct("RtpHeaderExtensionParameters")
      .field("uri", render(extension.uri))
      .field("id", render(extension.id))
      .field("encrypt", render(extension.encrypt))
      .field("parameters", render(extension.parameters))
      .finish();
}

std::string debug_string(const SsrcObj& rtx) {
  return DebugStruct("SsrcObj").field("ssrc", render(rtx.ssrc)).finish();
}

// Unset members appear as None, although the engine-facing JSON leaves them out. An rtx with SSRC
// 5 nests as `Some(SsrcObj { ssrc: 5 })`, and max_bitrate is not capped here.
std::string debug_string(const RtpEncodingParameters& e) {
  return DebugStruct("RtpEncodingParameters")
      .field("active", render(e.active))
      .field("ssrc", render(e.ssrc))
      .field("rid", render(e.rid))
      .field("codec_payload_type", render(e.codec_payload_type))
      .field("rtx", render(e.rtx))
      .field("dtx", render(e.dtx))
      .field("scalability_mode", render(e.scalability_mode))
      .field("scale_resolution_down_by", render(e.scale_resolution_down_by))
      .field("max_bitrate", render(e.max_bitrate))
      .field("max_framerate", render(e.max_framerate))
      .field("adaptive_ptime", render(e.adaptive_ptime))
      .field("priority", render(e.priority))
      .field("network_priority", render(e.network_priority))
      .finish();
}

std::string debug_string(const std::vector<RtpEncodingParameters>& encodings) {
  return render(encodings);
}

std::string debug_string(const RtcpParameters& rtcp) {
  return DebugStruct("RtcpParameters")
      .field("cname", render(rtcp.cname))
      .field("reduced_size", render(rtcp.reduced_size))
      .field("mux", render(rtcp.mux))
      .finish();
}

std::string debug_string(const RtpParameters& parameters) {
  return DebugStruct("RtpParameters")
      .field("mid", render(parameters.mid))
      .field("codecs", render(parameters.codecs))
      .field("header_extensions", render(parameters.header_extensions))
      .field("encodings", render(parameters.encodings))
      .field("rtcp", render(parameters.rtcp))
      .finish();
}

// The qualifier is needed: a bare debug_json(value) would find this function and recurse without
// end.
std::string debug_json(const nlohmann::json& value) {
  return wire_json::debug_json(value);
}

}  // namespace ploxa::mediasoupclient
