// The signalling server's own messages, tagged by "msgStr": "sig-ack" (`ServerAck`),
// "sig-presence" (`ServerPresenceUpdate`), "sig-msg" (an app or control message), "sig-batch"
// (`ServerMessageBatch`) and "room-deleted" (`ServerRoomDeleted`); and the meeting move
// (`MeetingMove`, types.h), read without a tag.
//
// Only read, never written. A failed read only means "not this kind": the inbound dispatch
// then tries the next one. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/soup_types.h"
#include "ploxa/soup/messages/sig_message.h"
#include "ploxa/soup/signalling/types.h"

namespace ploxa::soup::signalling {

struct ServerAck {
  std::uint32_t full_participants_count = 0;
  std::optional<std::uint32_t> active_count;
  std::optional<std::uint32_t> passive_count;
  core_types::MeetingSessionData mtg_session;
  std::vector<core_types::presence::PresenceData> presences;
  std::optional<core_types::participant_permissions::ParticipantPermissions> permissions;
  std::optional<core_types::AuthToken> sig_authz;
};

struct PresentUpdate {
  core_types::PeerId from;
  core_types::presence::PresenceData msg_data;
  std::optional<std::uint32_t> full_participants_count;
  std::optional<std::uint32_t> active_count;
  std::optional<std::uint32_t> passive_count;
};
struct LeftUpdate {
  core_types::PeerId from;
  core_types::presence::LeftReason left_reason = core_types::presence::LeftReason::LeftCall;
  std::optional<std::uint32_t> full_participants_count;
  std::optional<std::uint32_t> active_count;
  std::optional<std::uint32_t> passive_count;
};
using ServerPresenceUpdate = std::variant<PresentUpdate, LeftUpdate>;

struct ServerSigMessage {
  messages::SigMessage message;  // read from the same object, tagged by "tag"
};

struct ServerMessageBatch {
  std::vector<nlohmann::json> msgs;
  std::uint32_t full_participants_count = 0;
  std::uint32_t active_count = 0;
  std::uint32_t passive_count = 0;
};

struct ServerRoomDeleted {};

using ServerMessage = std::variant<ServerAck, ServerPresenceUpdate, ServerSigMessage,
                                   ServerMessageBatch, ServerRoomDeleted>;

// The reason a read failed, for tests and debug lines.
using ReadResult = common_utils::errors::Result<ServerMessage, std::string>;
ReadResult read_server_message(const nlohmann::json& message);

common_utils::errors::Result<MeetingMove, std::string> read_meeting_move(
    const nlohmann::json& message);

}  // namespace ploxa::soup::signalling
