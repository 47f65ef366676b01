/*
 * Stores the counts the event brings and tells the host about them, but only when they differ from
 * the stored ones; a repeat of the same numbers emits nothing.
 */
#include "ploxa/call_manager/participants/participant_count_updated.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuParticipantCountUpdated::on_handle(
    CallManagerEventSfuParticipantCountUpdated event, CallManagerState& state) {
  if (event.data == state.participant_counts) return {};
  state.participant_counts = event.data;
  state.event_emitter.emit(Emittable{{{"action", "participant-counts-updated"},
                                      {"present", event.data.present},
                                      {"hidden", event.data.hidden}}});
  return {};
}

}  // namespace ploxa::call_manager::events
