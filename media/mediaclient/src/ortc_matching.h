// Codec matching inside the ortc unit: do two codec descriptions name the same codec?
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::mediaclient::ortc {

// Same MIME type (letter case ignored), clock rate and channels; `strict` also compares
// the H.264 packetization mode and profile and the VP9 profile id. `modify` (with
// `strict`) writes the answer's H.264 "profile-level-id" into both codecs' parameters.
[[nodiscard]] bool matchCodecs(nlohmann::json& aCodec, nlohmann::json& bCodec, bool strict,
                               bool modify);
[[nodiscard]] bool isRtxCodec(const nlohmann::json& codec);
[[nodiscard]] std::uint8_t getH264PacketizationMode(const nlohmann::json& codec);
[[nodiscard]] std::uint8_t getH264LevelAssimetryAllowed(const nlohmann::json& codec);
[[nodiscard]] std::string getH264ProfileLevelId(const nlohmann::json& codec);
[[nodiscard]] std::string getVP9ProfileId(const nlohmann::json& codec);

}  // namespace ploxa::mediaclient::ortc
