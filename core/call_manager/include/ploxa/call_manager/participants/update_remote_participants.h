// Checks the admin right and applies per-participant permission and input changes.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/remote_participant.h"

namespace ploxa::call_manager::events {

struct CallManagerEventUpdateRemoteParticipants {
  using Output = Outcome<Unit, common_utils::errors::RemoteParticipantsError>;
  static constexpr std::string_view kName = "CallManagerEventUpdateRemoteParticipants";

  remote_participant::RemoteParticipantUpdates updates_by_id;

  static Output on_handle(CallManagerEventUpdateRemoteParticipants event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(updates_by_id)
};

}  // namespace ploxa::call_manager::events
