// The presence path: every change of a participant's presence, local or remote, passes
// through `on_presence_updated`, which also republishes the local tracks when the local
// participant's send permission changed while joined. Loop thread only.
#pragma once

#include <variant>

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events::presence::common {

// A participant's presence, or its leaving with the reason.
using PresenceChange = std::variant<core_types::presence::PresenceData,
                                    core_types::participant::ParticipantLeftReason>;

void on_presence_updated(CallManagerState& state, const core_types::PeerId& peer_id,
                         PresenceChange change);

}  // namespace ploxa::call_manager::events::presence::common
