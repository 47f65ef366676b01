/*
 * Handles the closing of a single consumer by passing its id, as a list of one, to the routine
 * that also serves bulk closings.
 */
#include "ploxa/call_manager/subscription/soup_consumer_closed.h"

#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupConsumerClosed::on_handle(CallManagerEventSfuSoupConsumerClosed event,
                                                      CallManagerState& state) {
  from_sfu::common::close_consumers(state, {std::move(event.consumer_id)});
  return {};
}

}  // namespace ploxa::call_manager::events
