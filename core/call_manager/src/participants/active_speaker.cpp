/*
 * Answers with a copy of the participant stored under the active speaker's id, or nullopt when no
 * speaker is set or the map does not hold that id.
 */
#include "ploxa/call_manager/participants/active_speaker.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

std::optional<core_types::participant::Participant> CallManagerEventGetterActiveSpeaker::on_handle(
    CallManagerEventGetterActiveSpeaker, CallManagerState& state) {
  const auto& speaker = state.participants.active_speaker;
  const auto& all = state.participants.participants;
  if (!speaker || all.empty()) return std::nullopt;
  auto found = all.find(*speaker);
  if (found == all.end()) return std::nullopt;
  return found->second;
}

}  // namespace ploxa::call_manager::events
