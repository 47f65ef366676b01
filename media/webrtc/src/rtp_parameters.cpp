#include "ploxa/webrtc/rtp_parameters.h"

#include <cmath>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::webrtc {
namespace {

// The sender JSON's encodings: an array read and written as such, but written as null when
// there is none (which the reader then refuses, so such a sender answers nothing).
struct SenderEncodings : wire_json::Codec<std::vector<RtpEncodingRecord>> {
  template <class J>
  static void write(const std::vector<RtpEncodingRecord>& encodings, J& out) {
    if (encodings.empty()) {
      out = nullptr;
    } else {
      wire_json::Codec<std::vector<RtpEncodingRecord>>::write(encodings, out);
    }
  }
};

}  // namespace

// The sender JSON's records, described once; also read as arrays of their fields in order.
// Written in byte order of their keys, unset members left out.
constexpr auto wire_record(wire_json::Tag<RtpEncodingRecord>) {
  using namespace wire_json;
  using R = RtpEncodingRecord;
  // Every member may be absent, also from the end of the array form.
  constexpr std::uint8_t kOptional = kDefault | kSkipIfNone;
  return record<R>("RtpEncodingRecord", field<&R::active>("active", kOptional),
                   field<&R::ssrc>("ssrc", kOptional), field<&R::rid>("rid", kOptional),
                   field<&R::scalabilityMode>("scalabilityMode", kOptional),
                   field<&R::scaleResolutionDownBy>("scaleResolutionDownBy", kOptional),
                   field<&R::maxBitrate>("maxBitrate", kOptional),
                   field<&R::maxFramerate>("maxFramerate", kOptional));
}

constexpr auto wire_record(wire_json::Tag<RtpParametersRecord>) {
  using namespace wire_json;
  using R = RtpParametersRecord;
  return record<R>("RtpParametersRecord", field<&R::mid>("mid"),
                   field<&R::encodings, SenderEncodings>("encodings"));
}

std::string rtp_parameters_to_json(const RtpParameters& parameters) {
  RtpParametersRecord record{parameters.mid, {}};
  for (const auto& e : parameters.encodings) {
    // "active" and "rid" are always written, the rest when set.
    record.encodings.push_back({e.active, e.ssrc, e.rid, e.scalability_mode,
                                e.scale_resolution_down_by, e.max_bitrate_bps, e.max_framerate});
  }
  return wire_json::to_value(record).dump();
}

Result<RtpParametersRecord> rtp_parameters_from_json(std::string_view text) {
  auto record = wire_json::from_text<RtpParametersRecord>(text);
  if (!record) return RtcError{ErrorKind::kInvalidArgument, record.error().message()};
  return std::move(*record);
}

float audio_level_from_dbov(std::uint8_t level) {
  if (level >= 127) return 0.0F;
  return std::pow(10.0F, static_cast<float>(level) / -20.0F);
}

}  // namespace ploxa::webrtc
