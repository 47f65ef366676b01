/*
 * Returns the counts stored in the call state, not a tally of the participant map's entries.
 */
#include "ploxa/call_manager/participants/participant_count.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

ParticipantCounts CallManagerEventGetterParticipantCount::on_handle(
    CallManagerEventGetterParticipantCount, CallManagerState& state) {
  return state.participant_counts;
}

}  // namespace ploxa::call_manager::events
