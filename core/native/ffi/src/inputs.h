// The inputs and publishing commands' arguments: the host's JSON text read into the event
// the call manager applies, with the exact failure texts of each command.
#pragma once

#include <optional>
#include <string>

#include "args.h"
#include "ploxa/call_manager/input/update_inputs.h"
#include "ploxa/call_manager/publishing/update_publishing.h"

namespace ploxa::native::ffi {

ArgResult<call_manager::events::CallManagerEventUpdateInputs> read_update_inputs_args(
    const std::optional<std::string>& settings);
ArgResult<call_manager::events::CallManagerEventUpdatePublishing> read_update_publishing_args(
    const std::optional<std::string>& settings);

// The call state's number: Initialized 0, Joining 1, Joined 2, Leaving 3, Left 4.
std::int32_t call_state_number(const core_types::CallState& state);
// What the call state getter returns when its request was never performed.
inline constexpr std::int32_t kCallStateUnknown = -1;

}  // namespace ploxa::native::ffi
