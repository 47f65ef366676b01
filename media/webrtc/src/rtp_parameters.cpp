#include "ploxa/webrtc/rtp_parameters.h"

#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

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

RtcError parse_error(std::string message) {
  return {ErrorKind::kInvalidArgument, std::move(message)};
}

// Reads one optional member; null counts as absent.
template <class T>
std::optional<RtcError> read_member(const json& value, const char* name, std::optional<T>& out) {
  if (value.is_null()) return std::nullopt;
  try {
    if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
      if (!value.is_number_unsigned() &&
          !(value.is_number_integer() && value.get<long long>() >= 0)) {
        return parse_error(std::string("invalid type for field `") + name + "`");
      }
      const auto wide = value.get<std::uint64_t>();
      if (wide > std::numeric_limits<T>::max()) {
        return parse_error(std::string("invalid value for field `") + name + "`");
      }
      out = static_cast<T>(wide);
    } else if constexpr (std::is_same_v<T, float>) {
      if (!value.is_number())
        return parse_error(std::string("invalid type for field `") + name + "`");
      out = value.get<float>();
    } else {
      out = value.get<T>();
    }
  } catch (const json::exception&) {
    return parse_error(std::string("invalid type for field `") + name + "`");
  }
  return std::nullopt;
}

Result<RtpEncodingRecord> read_encoding(const json& value) {
  RtpEncodingRecord rec;
  static const char* const kOrder[] = {
      "active",     "ssrc",        "rid", "scalabilityMode", "scaleResolutionDownBy",
      "maxBitrate", "maxFramerate"};
  json object = value;
  if (value.is_array()) {
    object = json::object();
    for (std::size_t i = 0; i < value.size() && i < std::size(kOrder); ++i)
      object[kOrder[i]] = value[i];
  }
  if (!object.is_object()) return parse_error("invalid type: expected an encoding");
  std::optional<RtcError> err;
  for (const auto& [key, member] : object.items()) {
    if (key == "active")
      err = read_member(member, "active", rec.active);
    else if (key == "ssrc")
      err = read_member(member, "ssrc", rec.ssrc);
    else if (key == "rid")
      err = read_member(member, "rid", rec.rid);
    else if (key == "scalabilityMode")
      err = read_member(member, "scalabilityMode", rec.scalabilityMode);
    else if (key == "scaleResolutionDownBy")
      err = read_member(member, "scaleResolutionDownBy", rec.scaleResolutionDownBy);
    else if (key == "maxBitrate")
      err = read_member(member, "maxBitrate", rec.maxBitrate);
    else if (key == "maxFramerate")
      err = read_member(member, "maxFramerate", rec.maxFramerate);
    if (err) return *err;
  }
  return rec;
}

// nlohmann keeps the last of duplicated members; the sender JSON must not have any.
std::optional<RtcError> check_duplicates(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  std::optional<RtcError> dup;
  auto cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start)
      seen.emplace_back();
    else if (event == json::parse_event_t::object_end)
      seen.pop_back();
    else if (event == json::parse_event_t::key &&
             !seen.back().insert(parsed.get<std::string>()).second) {
      dup = parse_error("duplicate field `" + parsed.get<std::string>() + "`");
    }
    return true;
  };
  const json ignored = json::parse(text, cb, false);
  (void)ignored;
  return dup;
}

}  // namespace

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
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return parse_error("invalid JSON");
  if (auto dup = check_duplicates(text)) return *dup;
  if (doc.is_array()) {
    json object = json::object();
    if (doc.size() > 0) object["mid"] = doc[0];
    if (doc.size() > 1) object["encodings"] = doc[1];
    doc = object;
  }
  if (!doc.is_object()) return parse_error("invalid type: expected RtpParameters");
  if (!doc.contains("mid")) return parse_error("missing field `mid`");
  if (!doc.contains("encodings")) return parse_error("missing field `encodings`");
  if (!doc["mid"].is_string()) return parse_error("invalid type for field `mid`");
  if (!doc["encodings"].is_array()) return parse_error("invalid type for field `encodings`");
  RtpParametersRecord rec;
  rec.mid = doc["mid"].get<std::string>();
  for (const auto& e : doc["encodings"]) {
    auto enc = read_encoding(e);
    if (!enc) return enc.error();
    rec.encodings.push_back(std::move(enc).value());
  }
  return rec;
}

float audio_level_from_dbov(std::uint8_t level) {
  if (level >= 127) return 0.0F;
  return std::pow(10.0F, static_cast<float>(level) / -20.0F);
}

}  // namespace ploxa::webrtc
