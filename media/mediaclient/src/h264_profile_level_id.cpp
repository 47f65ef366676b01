/*
 * Reads, writes and compares the H.264 profile-level-id parameter and picks its value for an SDP
 * answer. Parsing turns six hex digits into a profile and a level through a pattern table, and
 * writing maps the pair back to text. The comparison and the answer both go through the SDP
 * parser, so a missing parameter gets the same default in each. Failures show as an empty
 * optional, a false result or an untouched answer, not as an exception thrown by this code.
 */
#include "ploxa/mediaclient/h264_profile_level_id.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace ploxa::mediaclient::h264 {

namespace {

constexpr const char* kProfileLevelId = "profile-level-id";
constexpr const char* kLevelAsymmetryAllowed = "level-asymmetry-allowed";
// The fourth bit from the top of the middle byte. In the baseline family it turns level number 11
// from level 1.1 into level 1b.
constexpr std::uint8_t kConstraintSet3 = 0x10;

// profile-iop patterns, most significant bit first: '1' and '0' must match, 'x' is free.
struct ProfilePattern {
  std::uint8_t profileIdc;
  const char* iop;
  Profile profile;
};

// Rows with the same first byte differ in at least one fixed bit, so at most one row matches and
// their order does not matter. With 0x42, for example, the second bit alone separates
// ConstrainedBaseline from Baseline. A new row has to keep this property or be placed with care.
constexpr std::array<ProfilePattern, 9> kProfilePatterns{{
    {0x42, "x1xx0000", Profile::ConstrainedBaseline},
    {0x4D, "1xxx0000", Profile::ConstrainedBaseline},
    {0x58, "11xx0000", Profile::ConstrainedBaseline},
    {0x42, "x0xx0000", Profile::Baseline},
    {0x58, "10xx0000", Profile::Baseline},
    {0x4D, "0x0x0000", Profile::Main},
    {0x64, "00000000", Profile::High},
    {0x64, "00001100", Profile::ConstrainedHigh},
    {0xF4, "00000000", Profile::PredictiveHigh444},
}};

// Compares pattern character 0 with bit 7 and so on down to bit 0, so a pattern needs eight
// characters. 0xE0 is 11100000 and fits "x1xx0000"; 0x00 fails at the second character.
bool matchesIop(const char* pattern, std::uint8_t iop) {
  for (int bit = 0; bit < 8; ++bit) {
    const char want = pattern[bit];
    const bool set = ((iop >> (7 - bit)) & 1) != 0;
    if ((want == '1' && !set) || (want == '0' && set)) return false;
  }
  return true;
}

// Guards the cast to Level in the parser. The numbers are ten times the level, so 31 is level 3.1;
// 9 is absent because the parser handles it earlier as level 1b.
bool isKnownLevelIdc(int levelIdc) {
  switch (levelIdc) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 20:
    case 21:
    case 22:
    case 30:
    case 31:
    case 32:
    case 40:
    case 41:
    case 42:
    case 50:
    case 51:
    case 52:
      return true;
    default:
      return false;
  }
}

// These profiles mark level 1b with number 11 plus the constraint bit; the others use number 9.
bool isBaselineFamily(std::uint8_t profileIdc) {
  return profileIdc == 0x42 || profileIdc == 0x4D || profileIdc == 0x58;
}

// Level 1b sits between levels 1 and 1.1.
bool isLess(Level a, Level b) {
  // Level 1b is placed by rule before the numeric comparison: it is less than every level except 1
  // and itself, so 1b against 1.1 is true and 1b against 1 is false.
  if (a == Level::Level1b) return b != Level::Level1 && b != Level::Level1b;
  if (b == Level::Level1b) return a == Level::Level1;
  return static_cast<int>(a) < static_cast<int>(b);
}

// An absent parameter, or a value other than exactly "1", counts as not allowed.
bool isLevelAsymmetryAllowed(const CodecParameterMap& params) {
  auto it = params.find(kLevelAsymmetryAllowed);
  return it != params.end() && it->second == "1";
}

}  // namespace

// Accepts exactly six hex digits in either case. "42e01f" splits into 0x42, 0xE0 and 0x1F (31),
// which gives ConstrainedBaseline at level 3.1.
std::optional<ProfileLevelId> ParseProfileLevelId(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  const auto levelIdc = static_cast<std::uint8_t>(value & 0xFF);
  const auto iop = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  const auto profileIdc = static_cast<std::uint8_t>((value >> 16) & 0xFF);

  Level level;
  // Both level 1b forms are tested before the general table, because 11 is also a known number and
  // would otherwise be read as level 1.1. A baseline-family id with number 9 reaches the last
  // branch and is rejected.
  if (levelIdc == 9 && !isBaselineFamily(profileIdc)) {
    level = Level::Level1b;
  } else if (levelIdc == 11 && (iop & kConstraintSet3) != 0 && isBaselineFamily(profileIdc)) {
    level = Level::Level1b;
  } else if (isKnownLevelIdc(levelIdc)) {
    level = static_cast<Level>(levelIdc);
  } else {
    return std::nullopt;
  }
  for (const auto& pattern : kProfilePatterns) {
    if (pattern.profileIdc == profileIdc && matchesIop(pattern.iop, iop)) {
      return ProfileLevelId{pattern.profile, level};
    }
  }
  return std::nullopt;
}

std::optional<ProfileLevelId> ParseSdpProfileLevelId(const CodecParameterMap& params) {
  auto it = params.find(kProfileLevelId);
  // Only a missing parameter gets the default; one that is present but malformed yields an empty
  // result.
  if (it == params.end()) return ProfileLevelId{Profile::ConstrainedBaseline, Level::Level3_1};
  return ParseProfileLevelId(it->second);
}

std::optional<std::string> ProfileLevelIdToString(const ProfileLevelId& id) {
  // Level 1b needs its own strings because its encoding depends on the profile: the first three
  // end in 0b (11) with the constraint bit set in the middle byte, the others in 09.
  if (id.level == Level::Level1b) {
    switch (id.profile) {
      case Profile::ConstrainedBaseline:
        return "42f00b";
      case Profile::Baseline:
        return "42100b";
      case Profile::Main:
        return "4d100b";
      case Profile::ConstrainedHigh:
        return "640c09";
      case Profile::High:
        return "640009";
      case Profile::PredictiveHigh444:
        return "f40009";
    }
    return std::nullopt;
  }
  const char* prefix = nullptr;
  switch (id.profile) {
    case Profile::ConstrainedBaseline:
      prefix = "42e0";
      break;
    case Profile::Baseline:
      prefix = "4200";
      break;
    case Profile::Main:
      prefix = "4d00";
      break;
    case Profile::ConstrainedHigh:
      prefix = "640c";
      break;
    case Profile::High:
      prefix = "6400";
      break;
    case Profile::PredictiveHigh444:
      prefix = "f400";
      break;
  }
  if (prefix == nullptr) return std::nullopt;
  char text[16];
  // The level is written as two hex digits, so level 3.1 (31) with prefix "42e0" becomes "42e01f"
  // and level 1 (10) ends in "0a".
  std::snprintf(text, sizeof(text), "%s%02x", prefix, static_cast<unsigned>(id.level));
  return std::string(text);
}

// Levels are ignored. An unparsable value on either side gives false, while two maps without the
// parameter both take the default and compare as equal.
bool H264IsSameProfile(const CodecParameterMap& params1, const CodecParameterMap& params2) {
  const auto a = ParseSdpProfileLevelId(params1);
  const auto b = ParseSdpProfileLevelId(params2);
  return a && b && a->profile == b->profile;
}

void H264GenerateProfileLevelIdForAnswer(const CodecParameterMap& localSupported,
                                         const CodecParameterMap& remoteOffered,
                                         CodecParameterMap& answer) {
  // Checked before parsing, which would fill in the default and put a parameter into the answer
  // that neither side had used. When just one side has it, the other is treated as
  // ConstrainedBaseline level 3.1.
  if (!localSupported.contains(kProfileLevelId) && !remoteOffered.contains(kProfileLevelId)) {
    return;
  }
  const auto local = ParseSdpProfileLevelId(localSupported);
  const auto remote = ParseSdpProfileLevelId(remoteOffered);
  if (!local || !remote || local->profile != remote->profile) return;

  // Both sides have to allow asymmetry; one alone is not enough.
  const bool asymmetry =
      isLevelAsymmetryAllowed(localSupported) && isLevelAsymmetryAllowed(remoteOffered);
  // With local "42e028" (level 4) and remote "42e01f" (level 3.1), the answer is "42e01f" without
  // asymmetry and "42e028" with it.
  const Level minLevel = isLess(local->level, remote->level) ? local->level : remote->level;
  // Without asymmetry the answer may not raise the level above the offer's.
  const Level answerLevel = asymmetry ? local->level : minLevel;
  if (auto text = ProfileLevelIdToString({local->profile, answerLevel})) {
    answer[kProfileLevelId] = *text;
  }
}

}  // namespace ploxa::mediaclient::h264
