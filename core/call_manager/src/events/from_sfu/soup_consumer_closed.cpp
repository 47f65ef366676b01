/*
 * Handles one consumer closed by the SFU through close_consumers, which takes several ids at once,
 * so the single id is wrapped in a braced list.
 */
#include "ploxa/call_manager/events/from_sfu/soup_consumer_closed.h"

#include "ploxa/call_manager/events/handler_routines.h"
#include "ploxa/call_manager/state.h"

namespace ploxa::call_manager::events {

Unit CallManagerEventSfuSoupConsumerClosed::on_handle(CallManagerEventSfuSoupConsumerClosed event,
                                                      CallManagerState& state) {
  from_sfu::common::close_consumers(state, {std::move(event.consumer_id)});
  return {};
}

}  // namespace ploxa::call_manager::events
