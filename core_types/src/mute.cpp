/*
 * Keeps the reasons for a mute as a list without repeats, and turns it into and out of a string of
 * short codes. Reading adds reasons one character at a time; writing joins the codes in the order
 * the list holds them.
 */
#include <algorithm>
#include <array>

#include "ploxa/core_types/presence/mute.h"

namespace ploxa::core_types::presence {
namespace {

// The index is the enum value, cast in both directions below, so this order must follow
// MuteReason.
constexpr std::array<std::string_view, 8> kCodes{"N", "U", "R", "IO", "I", "O", "B", "D"};

}  // namespace

std::string_view mute_reason_code(MuteReason reason) {
  return kCodes[static_cast<std::size_t>(reason)];
}

std::optional<MuteReason> mute_reason_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i] == text) return static_cast<MuteReason>(i);
  }
  return std::nullopt;
}

MuteState MuteState::from_wire(std::string_view text) {
  MuteState state = empty();
  // Multi-byte UTF-8 characters never match a code, so skipping byte by byte is safe.
  for (const char c : text) {
    if (auto reason = mute_reason_from_str(std::string_view(&c, 1))) state.mute_for_reason(*reason);
  }
  // The text is read by single characters, so a two-letter code can't match as a whole and arrives
  // as two reasons. The pair is replaced by the combined reason, which goes to the end of the
  // list.
  if (state.contains(MuteReason::BandwidthIncomingMuted) &&
      state.contains(MuteReason::BandwidthOutgoingMuted)) {
    state.unmute_for_reasons(
        {MuteReason::BandwidthIncomingMuted, MuteReason::BandwidthOutgoingMuted});
    state.mute_for_reason(MuteReason::BandwidthBoth);
  }
  return state;
}

std::string MuteState::to_wire() const {
  std::string out;
  for (const auto reason : reasons_) out += mute_reason_code(reason);
  return out;
}

bool MuteState::contains(MuteReason reason) const {
  return std::find(reasons_.begin(), reasons_.end(), reason) != reasons_.end();
}

void MuteState::mute_for_reason(MuteReason reason) {
  if (!contains(reason)) reasons_.push_back(reason);
}

void MuteState::unmute_for_reasons(std::initializer_list<MuteReason> reasons) {
  // The explicit vector picks the other overload; passing the list on would call this one again.
  unmute_for_reasons(std::vector<MuteReason>(reasons));
}

void MuteState::unmute_for_reasons(const std::vector<MuteReason>& reasons) {
  std::erase_if(reasons_, [&](MuteReason r) {
    return std::find(reasons.begin(), reasons.end(), r) != reasons.end();
  });
}

}  // namespace ploxa::core_types::presence
