// Checks the admin right and sends "eject-please" for the given participants.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/remote_participant.h"

namespace ploxa::call_manager::events {

struct CallManagerEventEjectRemoteParticipants {
  using Output = Outcome<Unit, common_utils::errors::RemoteParticipantsError>;
  static constexpr std::string_view kName = "CallManagerEventEjectRemoteParticipants";

  std::vector<core_types::PeerId> ids;

  static Output on_handle(CallManagerEventEjectRemoteParticipants event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(ids)
};

}  // namespace ploxa::call_manager::events
