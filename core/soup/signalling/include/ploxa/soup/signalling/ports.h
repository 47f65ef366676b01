// What the signalling client needs of its neighbours, as small interfaces:
//
// - `CallManagerLink`: the call manager, asked for the local participant's id and presence
//   and told about acknowledgements, presence changes, participant counts and the state of
//   the signalling connection. Each call posts one event to the call manager; the questions
//   complete with nothing when the call manager did not answer (its loop has ended).
// - `RoomLookup`: the room lookup with retries, used by recovery and by forced meeting moves.
// - `SessionTelemetry`: the call's telemetry session, started once the local presence is
//   first acknowledged and told when the meeting session changes.
//
// Implementations must be callable from any runtime task.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/room.h"
#include "ploxa/result/result.h"
#include "ploxa/soup/signalling/server_message.h"
#include "ploxa/soup/signalling/signal.h"

namespace ploxa::soup::signalling {

enum class NetworkEventType : std::uint8_t { Connected, Interrupted };
enum class NetworkConnectionType : std::uint8_t { Signalling, SendTransport, RecvTransport };

class CallManagerLink {
 public:
  virtual ~CallManagerLink() = default;
  // CallManagerEventGetLocalPeerId
  virtual boost::asio::awaitable<std::optional<core_types::PeerId>> get_local_peer_id() = 0;
  // CallManagerEventGetPresenceAllData
  virtual boost::asio::awaitable<std::optional<core_types::presence::PresenceData>>
  get_presence_all_data() = 0;
  // CallManagerEventNetworkStatusUpdated
  virtual void network_status_updated(NetworkEventType event, NetworkConnectionType connection) = 0;
  // CallManagerEventSfuSigAck; `answers_join`: the connection's first one
  virtual void sfu_sig_ack(ServerAck ack, bool answers_join) = 0;
  // CallManagerEventSfuSigPresence
  virtual void sfu_sig_presence(ServerPresenceUpdate update) = 0;
  // CallManagerEventSfuParticipantCountUpdated
  virtual void sfu_participant_count_updated(std::uint32_t full_participants_count,
                                             std::uint32_t active_count,
                                             std::uint32_t passive_count) = 0;
};

struct RoomLookupFailure {
  std::string diagnostic;  // the lookup error's diagnostic rendering
};
using RoomLookupOutcome = result::Result<core_types::room::RoomInfo, RoomLookupFailure>;

class RoomLookup {
 public:
  virtual ~RoomLookup() = default;
  // Up to `attempts` lookups, 500 ms apart.
  virtual boost::asio::awaitable<RoomLookupOutcome> retry_lookup_room(
      std::optional<std::string> proxy_url, common_utils::url::UrlParameters room,
      std::optional<std::string> meeting_join_token, std::optional<core_types::PeerId> session_id,
      int attempts) = 0;
};

// How telemetry sends its rows: straight into the open connection.
using TransmissionMedium = std::function<SendResult(const Signal&)>;

struct MeetingEventPayload {
  std::string domain_name;
  std::string room_name;
  std::string user_session_id;
  std::string mtg_session_id;
  core_types::JoinedAt joined_at;
};

class SessionTelemetry {
 public:
  virtual ~SessionTelemetry() = default;
  // The first acknowledged presence of the call starts the session (and sends the meeting
  // event); later ones change nothing.
  virtual boost::asio::awaitable<void> acknowledge_presence_data(MeetingEventPayload payload,
                                                                 TransmissionMedium medium) = 0;
  virtual boost::asio::awaitable<void> update_mtg_session_id(std::string mtg_session_id) = 0;
};

}  // namespace ploxa::soup::signalling
