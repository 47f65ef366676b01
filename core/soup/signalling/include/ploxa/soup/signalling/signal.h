// The client's own signalling messages (`Signal`) and the message envelope.
//
// Every message leaves as one JSON object {"msgData": ..., "msgStr": ...}, built as a value
// whose objects keep their members in ascending key order. Two decorations may be added
// before it leaves: the request key "_sendTs" inside "msgData" (`augment_soup_msg`) and, on
// "join-for-sig" only, the top-level "mtgStr" and "from" (`augment_soup_signal`).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/log/ploxa_logger.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/soup_types.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::signalling {

struct JoinForSig {
  std::uint16_t sfu_switchover = 4;
  bool sfu_required = true;
  core_types::presence::PresenceData presence;
  core_types::AuthToken sig_authz;
  core_types::MeetingSessionData mtg_session;
  nlohmann::json about_client;  // the AboutClient record as JSON
};
struct SigAck {
  std::int64_t l_ts = 0;
};
struct SigPresence {
  std::optional<core_types::presence::PresenceData> presence;  // none: "sig-disconnect"
};
struct SigBye {};
struct SigUpdatePermissions {
  std::map<core_types::PeerId, core_types::participant_permissions::ParticipantPermissionsUpdate>
      updates;
};
struct SigKsRow {
  nlohmann::json row;  // one MeetingsEvent row
};
struct SigLogs {
  common_utils::log::LogSignal logs;
};
using Signal =
    std::variant<JoinForSig, SigAck, SigPresence, SigBye, SigUpdatePermissions, SigKsRow, SigLogs>;

std::string_view signal_tag(const Signal& signal);
// The envelope {"msgData", "msgStr"}.
SignallingResult<nlohmann::json> write_signal(const Signal& signal);
// Case name and contents; a token prints without its value.
std::string debug_string(const Signal& signal);

// Sets "msgData"."_sendTs"; "msgData" must be an object (anything else is a broken invariant).
void augment_soup_msg(nlohmann::json& message, const std::string& key);
// Merges {"from", "mtgStr"} into the top level.
void augment_soup_signal(nlohmann::json& message, const std::string& mtg, const std::string& from);

// A message for a trace line: every "sigAuthz" value is hidden.
std::string trace_text(const nlohmann::json& message);

}  // namespace ploxa::soup::signalling
