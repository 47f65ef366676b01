// The mediasoup-style RTP records, described once for both of their forms.
//
// Records whose JSON rules are the same in both forms (`RtcpFeedback`, `RtpHeaderExtension`,
// `RtpHeaderExtensionParameters`, `SsrcObj`, `RtcpParameters` and the enumerations) are one
// type shared by both. Records whose rules differ are templates over a form (rtp_json.h) and
// get a name per form: rtp_parameters.h (engine-facing, `ploxa::mediasoupclient`) and
// sys/rtp_parameters.h (shim-facing, `ploxa::mediasoupclient::sys`). A record crosses from
// one form to the other only through a JSON value (`convert_form`).
//
// Every record is a plain value that owns its texts, lists and JSON values; a copy is deep.
// Readers follow the kit's rules: unknown keys skipped, "duplicate field", "missing field",
// records also as arrays of their members in declared order. Nothing here checks contents
// (URIs, ids, payload types, MIME types pass unchanged). Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ploxa/rtp/rtp_json.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::rtp {

enum class MediaKind : std::uint8_t { Audio, Video };
// Header-extension directions; an inactive extension has no variant.
enum class Direction : std::uint8_t { SendRecv, SendOnly, RecvOnly };

constexpr auto wire_enum(wire_json::Tag<MediaKind>) {
  return wire_json::enumeration<MediaKind>("MediaKind", std::pair{MediaKind::Audio, "audio"},
                                           std::pair{MediaKind::Video, "video"});
}
constexpr auto wire_enum(wire_json::Tag<Direction>) {
  return wire_json::enumeration<Direction>("Direction", std::pair{Direction::SendRecv, "sendrecv"},
                                           std::pair{Direction::SendOnly, "sendonly"},
                                           std::pair{Direction::RecvOnly, "recvonly"});
}

struct RtcpFeedback {
  std::string _type;
  std::string parameter;  // the empty text is a valid value
  friend bool operator==(const RtcpFeedback&, const RtcpFeedback&) = default;
};
constexpr auto wire_record(wire_json::Tag<RtcpFeedback>) {
  using namespace wire_json;
  return record<RtcpFeedback>("RtcpFeedback", field<&RtcpFeedback::_type>("type"),
                              field<&RtcpFeedback::parameter>("parameter"));
}

// One header extension of a capability set. `kind` and `direction` are written as null
// when absent; `preferred_encrypt` reads false when missing but refuses null.
struct RtpHeaderExtension {
  std::optional<MediaKind> kind;
  std::string uri;
  std::uint32_t preferred_id = 0;
  bool preferred_encrypt = false;
  std::optional<Direction> direction;
  friend bool operator==(const RtpHeaderExtension&, const RtpHeaderExtension&) = default;
};
constexpr auto wire_record(wire_json::Tag<RtpHeaderExtension>) {
  using namespace wire_json;
  using T = RtpHeaderExtension;
  return record<T>("RtpHeaderExtension", field<&T::kind>("kind"), field<&T::uri>("uri"),
                   field<&T::preferred_id>("preferredId"),
                   field<&T::preferred_encrypt>("preferredEncrypt", kDefault),
                   field<&T::direction>("direction"));
}

// One negotiated header extension of RTP parameters. `encrypt` reads false when missing and
// none when null; `parameters` is required and may hold null.
struct RtpHeaderExtensionParameters {
  std::string uri;
  std::uint32_t id = 0;
  std::optional<bool> encrypt = false;
  nlohmann::json parameters;
  friend bool operator==(const RtpHeaderExtensionParameters&,
                         const RtpHeaderExtensionParameters&) = default;
};
constexpr auto wire_record(wire_json::Tag<RtpHeaderExtensionParameters>) {
  using namespace wire_json;
  using T = RtpHeaderExtensionParameters;
  return record<T>("RtpHeaderExtensionParameters", field<&T::uri>("uri"), field<&T::id>("id"),
                   field<&T::encrypt>("encrypt", kDefault), field<&T::parameters>("parameters"));
}

// The SSRC of an encoding's RTX stream. Read only from an object holding "ssrc" once; every
// failure reads "data did not match any variant of untagged enum SsrcObj".
struct SsrcObj {
  std::uint32_t ssrc = 0;
  friend bool operator==(const SsrcObj&, const SsrcObj&) = default;
};
wire_json::Status wire_read(wire_json::Tag<SsrcObj>, wire_json::Cursor c, SsrcObj& out);
template <class J>
void wire_write(wire_json::Tag<SsrcObj>, const SsrcObj& value, J& out) {
  out = J::object();
  out["ssrc"] = value.ssrc;
}

// A missing "reducedSize" or "mux" reads true; null reads none and is written back as null.
struct RtcpParameters {
  std::optional<std::string> cname;
  std::optional<bool> reduced_size = true;
  std::optional<bool> mux = true;
  friend bool operator==(const RtcpParameters&, const RtcpParameters&) = default;
};
constexpr auto wire_record(wire_json::Tag<RtcpParameters>) {
  using namespace wire_json;
  using T = RtcpParameters;
  return record<T>("RtcpParameters", field<&T::cname>("cname"),
                   field<&T::reduced_size>("reducedSize", kDefault),
                   field<&T::mux>("mux", kDefault));
}

// A codec that an endpoint can send or receive. A missing channel count is the form's
// (engine-facing: unset; shim-facing: 1); a missing "rtcpFeedback" is an empty list, null
// leaves it unset.
template <class Form>
struct BasicRtpCodecCapability {
  MediaKind kind = MediaKind::Audio;
  std::string mime_type;
  std::uint8_t preferred_payload_type = 0;
  std::uint32_t clock_rate = 0;
  std::optional<std::uint8_t> channels = Form::kMissingChannels;
  std::optional<nlohmann::json> parameters;
  std::optional<std::vector<RtcpFeedback>> rtcp_feedback = std::vector<RtcpFeedback>{};
  friend bool operator==(const BasicRtpCodecCapability&, const BasicRtpCodecCapability&) = default;
};
template <class Form>
constexpr auto wire_record(wire_json::Tag<BasicRtpCodecCapability<Form>>) {
  using namespace wire_json;
  using T = BasicRtpCodecCapability<Form>;
  return record<T>(
      "RtpCodecCapability", field<&T::kind>("kind"), field<&T::mime_type>("mimeType"),
      field<&T::preferred_payload_type>("preferredPayloadType"), field<&T::clock_rate>("clockRate"),
      field<&T::channels>("channels", Form::kCapabilityChannelsFlags),
      field<&T::parameters>("parameters"), field<&T::rtcp_feedback>("rtcpFeedback", kDefault));
}

template <class Form>
struct BasicRtpCapabilities {
  std::vector<BasicRtpCodecCapability<Form>> codecs;
  std::vector<RtpHeaderExtension> header_extensions;
  friend bool operator==(const BasicRtpCapabilities&, const BasicRtpCapabilities&) = default;
};
template <class Form>
constexpr auto wire_record(wire_json::Tag<BasicRtpCapabilities<Form>>) {
  using namespace wire_json;
  using T = BasicRtpCapabilities<Form>;
  return record<T>("RtpCapabilities", field<&T::codecs>("codecs", kDefault),
                   field<&T::header_extensions>("headerExtensions", kDefault));
}

// One negotiated codec of RTP parameters (members named as on the wire).
template <class Form>
struct BasicRtpCodecParameters {
  std::string mimeType;
  std::uint32_t payloadType = 0;
  std::uint32_t clockRate = 0;
  std::optional<std::uint8_t> channels = Form::kMissingChannels;
  std::optional<nlohmann::json> parameters;
  std::optional<std::vector<RtcpFeedback>> rtcpFeedback = std::vector<RtcpFeedback>{};
  friend bool operator==(const BasicRtpCodecParameters&, const BasicRtpCodecParameters&) = default;
};
template <class Form>
constexpr auto wire_record(wire_json::Tag<BasicRtpCodecParameters<Form>>) {
  using namespace wire_json;
  using T = BasicRtpCodecParameters<Form>;
  return record<T>("RtpCodecParameters", field<&T::mimeType>("mimeType"),
                   field<&T::payloadType>("payloadType"), field<&T::clockRate>("clockRate"),
                   field<&T::channels>("channels", kDefault), field<&T::parameters>("parameters"),
                   field<&T::rtcpFeedback>("rtcpFeedback", kDefault));
}

// One encoding of a sent stream; every member optional. Equality compares all thirteen
// members (floats numerically: NaN equals nothing, 0.0 equals -0.0).
template <class Form>
struct BasicRtpEncodingParameters {
  std::optional<bool> active;
  std::optional<std::uint64_t> ssrc;
  std::optional<std::string> rid;
  std::optional<std::uint16_t> codec_payload_type;
  std::optional<SsrcObj> rtx;
  std::optional<bool> dtx;
  std::optional<std::string> scalability_mode;
  std::optional<float> scale_resolution_down_by;
  std::optional<std::uint32_t> max_bitrate;
  std::optional<float> max_framerate;
  std::optional<bool> adaptive_ptime;
  std::optional<Priority> priority;
  std::optional<Priority> network_priority;
  friend bool operator==(const BasicRtpEncodingParameters&,
                         const BasicRtpEncodingParameters&) = default;
};
template <class Form>
constexpr auto wire_record(wire_json::Tag<BasicRtpEncodingParameters<Form>>) {
  using namespace wire_json;
  using T = BasicRtpEncodingParameters<Form>;
  using Float = OptionalOf<typename Form::Float>;
  using Level = OptionalOf<PriorityNumber>;
  constexpr std::uint8_t kSkip = kSkipIfNone;
  return record<T>("RtpEncodingParameters", field<&T::active>("active", kSkip),
                   field<&T::ssrc>("ssrc", kSkip), field<&T::rid>("rid", kSkip),
                   field<&T::codec_payload_type>("codecPayloadType", Form::kCodecPayloadTypeFlags),
                   field<&T::rtx>("rtx", kSkip), field<&T::dtx>("dtx", kSkip),
                   field<&T::scalability_mode>("scalabilityMode", kSkip),
                   field<&T::scale_resolution_down_by, Float>("scaleResolutionDownBy", kSkip),
                   field<&T::max_bitrate, OptionalOf<typename Form::Bitrate>>("maxBitrate", kSkip),
                   field<&T::max_framerate, Float>("maxFramerate", kSkip),
                   field<&T::adaptive_ptime>("adaptivePtime", kSkip),
                   field<&T::priority, Level>("priority", kSkip),
                   field<&T::network_priority, Level>("networkPriority", kSkip));
}

// Moves a record from one form to the other: written as a JSON value by `From`'s writer and
// read back by `To`'s reader. Fails with the reader's error.
template <class To, class From>
wire_json::Result<To> convert_form(const From& from) {
  return wire_json::from_value<To>(wire_json::to_value(from));
}

}  // namespace ploxa::mediasoupclient::rtp
