/*
 * Stores the new active speaker's id, or clears it, and then tells the host.
 */
#include "ploxa/call_manager/participants/soup_active_speaker_changed.h"

#include "ploxa/call_manager/common/host_events.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupActiveSpeakerChanged::on_handle(
    CallManagerEventSfuSoupActiveSpeakerChanged event, CallManagerState& state) {
  state.participants.active_speaker = event.active_speaker;
  std::optional<core_types::participant::Participant> speaker;
  if (event.active_speaker) {
    const auto& all = state.participants.participants;
    // An id the map does not hold stays stored in the state, but the host event then goes out
    // without a participant.
    if (auto found = all.find(*event.active_speaker); found != all.end()) speaker = found->second;
  }
  host_events::active_speaker_changed(state.event_emitter, speaker);
  return {};
}

}  // namespace ploxa::call_manager::events
