// Checks the right to edit permissions and sends "sig-update-permissions".
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

struct CallManagerEventUpdatePermissions {
  using Output = Outcome<Unit, common_utils::errors::PermissionsError>;
  static constexpr std::string_view kName = "CallManagerEventUpdatePermissions";

  core_types::participant_permissions::ParticipantPermissionsUpdate update;

  static Output on_handle(CallManagerEventUpdatePermissions event, CallManagerState& state);
  PLOXA_DEBUG_FIELDS(update)
};

}  // namespace ploxa::call_manager::events
