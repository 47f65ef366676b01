// The types events carry: what every event header of the catalogue includes.
//
// Records of the data model and the stand-ins of collaborators.h, plus the few small records
// of the call manager's own events. Plain values. The settings records, the call state's
// records and the SFU messages an event holds are included by that event's own header, so an
// event header brings only what it names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ploxa/call_manager/actor/collaborators.h"
#include "ploxa/call_manager/actor/debug_text.h"
#include "ploxa/call_manager/actor/responder.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/room.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {

class CallManagerState;

// A value or a domain error: the answer of most commands.
template <class T, class E>
using Outcome = common_utils::errors::Result<T, E>;

struct ParticipantCounts {
  std::uint32_t present = 0;
  std::uint32_t hidden = 0;
  std::string debug_string() const {
    return fmt::format("ParticipantCounts {{ present: {}, hidden: {} }}", present, hidden);
  }
  friend bool operator==(const ParticipantCounts&, const ParticipantCounts&) = default;
};

// A network connection went up or down: rendered for the host as
// "network-connection-status-updated".
struct NetworkConnectionStatusUpdatedEvent {
  core_types::participant::NetworkEventType event =
      core_types::participant::NetworkEventType::Connected;
  core_types::participant::NetworkConnectionType connection =
      core_types::participant::NetworkConnectionType::Signalling;
  std::string debug_string() const {
    return fmt::format("NetworkConnectionStatusUpdatedEvent {{ event: {}, connection: {} }}",
                       core_types::participant::network_event_str(event),
                       core_types::participant::network_connection_str(connection));
  }
};

}  // namespace ploxa::call_manager
