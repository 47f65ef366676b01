#include "ploxa/webrtc/rtp_parameters.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::webrtc {
namespace {

using nlohmann::json;

nlohmann::ordered_json encoding_to_json(const RtpEncodingParameters& e) {
  // Alphabetical member order, as readers of the text may compare it.
  nlohmann::ordered_json out;
  out["active"] = e.active;
  if (e.max_bitrate_bps) out["maxBitrate"] = *e.max_bitrate_bps;
  if (e.max_framerate) out["maxFramerate"] = *e.max_framerate;
  out["rid"] = e.rid;
  if (e.scalability_mode) out["scalabilityMode"] = *e.scalability_mode;
  if (e.scale_resolution_down_by) out["scaleResolutionDownBy"] = *e.scale_resolution_down_by;
  if (e.ssrc) out["ssrc"] = *e.ssrc;
  return out;
}

RtcError parse_error(const wire_json::Error& error) {
  return {ErrorKind::kInvalidArgument, error.message()};
}

}  // namespace

// The sender JSON's records, described once; also read as arrays of their fields in order.
constexpr auto wire_record(wire_json::Tag<RtpEncodingRecord>) {
  using namespace wire_json;
  using R = RtpEncodingRecord;
  // Every member may be absent, also from the end of the array form.
  return record<R>("RtpEncodingRecord", field<&R::active>("active", kDefault),
                   field<&R::ssrc>("ssrc", kDefault), field<&R::rid>("rid", kDefault),
                   field<&R::scalabilityMode>("scalabilityMode", kDefault),
                   field<&R::scaleResolutionDownBy>("scaleResolutionDownBy", kDefault),
                   field<&R::maxBitrate>("maxBitrate", kDefault),
                   field<&R::maxFramerate>("maxFramerate", kDefault));
}

constexpr auto wire_record(wire_json::Tag<RtpParametersRecord>) {
  using namespace wire_json;
  using R = RtpParametersRecord;
  return record<R>("RtpParametersRecord", field<&R::mid>("mid"), field<&R::encodings>("encodings"));
}

std::string rtp_parameters_to_json(const RtpParameters& parameters) {
  nlohmann::ordered_json out;
  if (parameters.encodings.empty()) {
    out["encodings"] = nullptr;
  } else {
    out["encodings"] = nlohmann::ordered_json::array();
    for (const auto& e : parameters.encodings) out["encodings"].push_back(encoding_to_json(e));
  }
  out["mid"] = parameters.mid;
  return out.dump();
}

Result<RtpParametersRecord> rtp_parameters_from_json(std::string_view text) {
  auto record = wire_json::from_text<RtpParametersRecord>(text);
  if (!record) return parse_error(record.error());
  return std::move(*record);
}

float audio_level_from_dbov(std::uint8_t level) {
  if (level >= 127) return 0.0F;
  return std::pow(10.0F, static_cast<float>(level) / -20.0F);
}

}  // namespace ploxa::webrtc
