// Why a participant's track is off: `MuteReason` and the insertion-ordered set of them,
// `MuteState`, written on the wire as one string of letter codes ("" means the track is
// on). Plain values, no thread; read and written by the presence record's codec.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploxa::core_types::presence {

enum class MuteReason : std::uint8_t {
  NotPresent,              // "N"
  UserMuted,               // "U"
  RemoteMuted,             // "R"
  BandwidthBoth,           // "IO"
  BandwidthIncomingMuted,  // "I"
  BandwidthOutgoingMuted,  // "O"
  Blocked,                 // "B"
  DeviceInUse,             // "D"
};

std::string_view mute_reason_code(MuteReason reason);
// Exactly one of the eight codes; "IO" only as the two-letter text.
std::optional<MuteReason> mute_reason_from_str(std::string_view text);

class MuteState {
 public:
  // The default holds "U": a participant's track starts muted by its user.
  MuteState() : reasons_{MuteReason::UserMuted} {}

  static MuteState empty() { return MuteState(std::vector<MuteReason>{}); }
  static MuteState with_reason(MuteReason reason) { return MuteState({reason}); }
  // Reads the letter codes; characters that are no code are skipped, and "I" together
  // with "O" become one "IO" at the end.
  static MuteState from_wire(std::string_view text);

  std::string to_wire() const;
  std::string debug_string() const { return "MuteState(" + to_wire() + ")"; }

  void mute_for_reason(MuteReason reason);
  void unmute_for_reasons(std::initializer_list<MuteReason> reasons);
  void unmute_for_reasons(const std::vector<MuteReason>& reasons);

  bool is_empty() const { return reasons_.empty(); }
  bool contains(MuteReason reason) const;
  const std::vector<MuteReason>& reasons() const { return reasons_; }

  bool not_present() const { return contains(MuteReason::NotPresent); }
  bool is_user_muted() const { return contains(MuteReason::UserMuted); }
  bool is_remote_muted() const { return contains(MuteReason::RemoteMuted); }
  bool is_user_or_remote_muted() const { return is_user_muted() || is_remote_muted(); }
  bool blocked() const { return contains(MuteReason::Blocked); }
  bool device_in_use() const { return contains(MuteReason::DeviceInUse); }
  // "I" or "O" alone; the combined "IO" does not count.
  bool is_bandwidth_muted() const {
    return contains(MuteReason::BandwidthIncomingMuted) ||
           contains(MuteReason::BandwidthOutgoingMuted);
  }

  friend bool operator==(const MuteState&, const MuteState&) = default;

 private:
  explicit MuteState(std::vector<MuteReason> reasons) : reasons_(std::move(reasons)) {}
  std::vector<MuteReason> reasons_;  // distinct, in insertion order
};

}  // namespace ploxa::core_types::presence
