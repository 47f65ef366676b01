// Closes the local producers the SFU closed and applies the permissions that came with them.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSoupProducersClosed {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupProducersClosed";

  std::vector<std::string> producers_closed;
  std::optional<core_types::participant_permissions::ParticipantPermissions> permissions;

  static Output on_handle(CallManagerEventSfuSoupProducersClosed event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(producers_closed, permissions)
};

}  // namespace ploxa::call_manager::events
