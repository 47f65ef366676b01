/*
 * Returns the whole local presence by value, giving the caller a snapshot detached from the call
 * state.
 */
#include "ploxa/call_manager/legacy_support/get_presence_all_data.h"

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

core_types::presence::PresenceData CallManagerEventGetPresenceAllData::on_handle(
    CallManagerEventGetPresenceAllData, CallManagerState& state) {
  return state.presence.local;
}

}  // namespace ploxa::call_manager::events
