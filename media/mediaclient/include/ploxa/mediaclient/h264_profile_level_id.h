// H.264 "profile-level-id" (RFC 6184, 8.1): the profile and level a codec description
// names, whether two descriptions name the same profile, and the profile-level-id an
// answer carries (RFC 6184, 8.2.2). Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ploxa::mediaclient::h264 {

using CodecParameterMap = std::map<std::string, std::string>;

enum class Profile {
  ConstrainedBaseline,
  Baseline,
  Main,
  ConstrainedHigh,
  High,
  PredictiveHigh444,
};

// level_idc values; Level1b has no level_idc of its own (11 with constraint_set3 in the
// Baseline family, 9 in the High family).
enum class Level : int {
  Level1b = 0,
  Level1 = 10,
  Level1_1 = 11,
  Level1_2 = 12,
  Level1_3 = 13,
  Level2 = 20,
  Level2_1 = 21,
  Level2_2 = 22,
  Level3 = 30,
  Level3_1 = 31,
  Level3_2 = 32,
  Level4 = 40,
  Level4_1 = 41,
  Level4_2 = 42,
  Level5 = 50,
  Level5_1 = 51,
  Level5_2 = 52,
};

struct ProfileLevelId {
  Profile profile;
  Level level;
  bool operator==(const ProfileLevelId&) const = default;
};

// Six hexadecimal digits: profile_idc, profile-iop, level_idc.
[[nodiscard]] std::optional<ProfileLevelId> ParseProfileLevelId(std::string_view text);
// An absent "profile-level-id" means Constrained Baseline level 3.1 ("42e01f").
[[nodiscard]] std::optional<ProfileLevelId> ParseSdpProfileLevelId(const CodecParameterMap& params);
[[nodiscard]] std::optional<std::string> ProfileLevelIdToString(const ProfileLevelId& id);

[[nodiscard]] bool H264IsSameProfile(const CodecParameterMap& params1,
                                     const CodecParameterMap& params2);
// Sets "profile-level-id" in `answer` when either side names one and both name the same
// profile: the local level when both allow level asymmetry, else the lower of the two.
void H264GenerateProfileLevelIdForAnswer(const CodecParameterMap& localSupported,
                                         const CodecParameterMap& remoteOffered,
                                         CodecParameterMap& answer);

}  // namespace ploxa::mediaclient::h264
