// The participant commands' arguments: the updates by participant id, the ids to eject and
// the local permissions update, read from the host's JSON text.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "ploxa/call_manager/participants/eject_remote_participants.h"
#include "ploxa/call_manager/participants/update_permissions.h"
#include "ploxa/call_manager/participants/update_remote_participants.h"

namespace ploxa::native::ffi {

ArgResult<call_manager::events::CallManagerEventUpdateRemoteParticipants>
read_update_remote_participants_args(const std::optional<std::string>& text);
ArgResult<call_manager::events::CallManagerEventEjectRemoteParticipants>
read_eject_remote_participants_args(const std::optional<std::string>& text);
ArgResult<call_manager::events::CallManagerEventUpdatePermissions> read_update_permissions_args(
    const std::optional<std::string>& text);

}  // namespace ploxa::native::ffi
