// Closes the consumers the SFU closed and applies the permissions that came with them.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventSfuSoupConsumersClosed {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuSoupConsumersClosed";

  std::vector<std::string> consumer_ids;
  std::optional<core_types::participant_permissions::ParticipantPermissions> permissions;

  static Output on_handle(CallManagerEventSfuSoupConsumersClosed event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(consumer_ids, permissions)
};

}  // namespace ploxa::call_manager::events
