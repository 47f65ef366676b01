/*
 * Decides whether two codec descriptions held as JSON name the same codec, and reads the few
 * format parameters that the decision needs. matchCodecs compares the general fields first, and in
 * strict mode goes on to H.264 or VP9 details through the getters below. The getters turn absent
 * values into defaults, so that a left-out parameter and its written default compare equal. An
 * H.264 match with modify set also changes both descriptions.
 */
#include "ortc_matching.h"

#include <re2/re2.h>

#include "ploxa/mediaclient/h264_profile_level_id.h"

namespace ploxa::mediaclient::ortc {

namespace {

using json = nlohmann::json;

// Changes ASCII letters only, independent of the locale; other bytes pass through as they are.
std::string toLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Gives 0 for a missing key and for a value that is not an integer, such as the text "1". Larger
// integers keep their low eight bits, so 257 reads as 1.
std::uint8_t lowByte(const json& parameters, const char* key) {
  auto it = parameters.find(key);
  if (it == parameters.end()) return 0;
  // The unsigned kind goes first because is_number_integer() is also true for it.
  if (it->is_number_unsigned()) return static_cast<std::uint8_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return static_cast<std::uint8_t>(it->get<std::int64_t>());
  return 0;
}

// A number becomes text, so 2 and "2" compare equal. A value that is neither number nor string
// makes get<std::string>() throw.
std::string textOrNumber(const json& parameters, const char* key, const char* absent) {
  auto it = parameters.find(key);
  if (it == parameters.end()) return absent;
  if (it->is_number()) return std::to_string(it->get<std::int32_t>());
  return it->get<std::string>();
}

h264::CodecParameterMap h264Parameters(const json& codec) {
  return {
      {"level-asymmetry-allowed", std::to_string(getH264LevelAssimetryAllowed(codec))},
      {"packetization-mode", std::to_string(getH264PacketizationMode(codec))},
      {"profile-level-id", getH264ProfileLevelId(codec)},
  };
}

bool matchH264(json& aCodec, json& bCodec, bool modify) {
  // The cheap comparison runs before the parameter maps are built; a missing mode counts as 0 and
  // so matches a written 0.
  if (getH264PacketizationMode(aCodec) != getH264PacketizationMode(bCodec)) return false;
  const auto aParameters = h264Parameters(aCodec);
  const auto bParameters = h264Parameters(bCodec);
  if (!h264::H264IsSameProfile(aParameters, bParameters)) return false;
  h264::CodecParameterMap answer;
  h264::H264GenerateProfileLevelIdForAnswer(aParameters, bParameters, answer);
  if (modify) {
    auto it = answer.find("profile-level-id");
    if (it != answer.end()) {
      aCodec["parameters"]["profile-level-id"] = it->second;
      bCodec["parameters"]["profile-level-id"] = it->second;
    } else {
      // With no agreed value the key leaves both sides, so the two descriptions still carry the
      // same thing.
      aCodec["parameters"].erase("profile-level-id");
      bCodec["parameters"].erase("profile-level-id");
    }
  }
  return true;
}

}  // namespace

bool matchCodecs(json& aCodec, json& bCodec, bool strict, bool modify) {
  const std::string aMimeType = toLower(aCodec["mimeType"].get<std::string>());
  const std::string bMimeType = toLower(bCodec["mimeType"].get<std::string>());
  if (aMimeType != bMimeType) return false;
  if (aCodec["clockRate"] != bCodec["clockRate"]) return false;
  // Presence itself must agree: a codec without channels does not match one with channels 1.
  // Validation writes 1 into audio codecs that lack the value, so validate before matching.
  if (aCodec.contains("channels") != bCodec.contains("channels")) return false;
  if (aCodec.contains("channels") && aCodec["channels"] != bCodec["channels"]) return false;

  if (aMimeType == "video/h264" && strict) return matchH264(aCodec, bCodec, modify);
  if (aMimeType == "video/vp9" && strict) return getVP9ProfileId(aCodec) == getVP9ProfileId(bCodec);
  return true;
}

// The expression must cover the whole MIME type: "video/RTX" passes, "video/rtx2" does not. The
// object is built at the first call and stays allocated, so it outlives static destruction.
bool isRtxCodec(const json& codec) {
  static const auto& rtxMimeTypeRegex = *[] {
    re2::RE2::Options options(re2::RE2::Latin1);
    options.set_case_sensitive(false);
    return new re2::RE2("(audio|video)/rtx", options);
  }();
  return re2::RE2::FullMatch(codec.at("mimeType").get<std::string>(), rtxMimeTypeRegex);
}

std::uint8_t getH264PacketizationMode(const json& codec) {
  return lowByte(codec.at("parameters"), "packetization-mode");
}

std::uint8_t getH264LevelAssimetryAllowed(const json& codec) {
  return lowByte(codec.at("parameters"), "level-asymmetry-allowed");
}

std::string getH264ProfileLevelId(const json& codec) {
  return textOrNumber(codec.at("parameters"), "profile-level-id", "");
}

// An absent profile id reads as "0" and therefore matches a codec that states 0.
std::string getVP9ProfileId(const json& codec) {
  return textOrNumber(codec.at("parameters"), "profile-id", "0");
}

}  // namespace ploxa::mediaclient::ortc
